/*
 * Copies the request's host, user name, method, key path, tunnel profile id, port and root
 * elevation into the agent's connection target, field by field and without checking them.
 */
#include "sessions/connection_target.hpp"

#include "sessions/request.hpp"

namespace kestrovan::codex {

ConnectionTarget ConnectionTarget::from_request(const Request& request) {
    ConnectionTarget target;
    target.host = request.host;
    target.username = request.username;
    target.method = request.method;
    target.key_path = request.key_path;
    target.wireguard_profile_id = request.wireguard_profile_id;
    target.port = request.port;
    target.elevate_to_root = request.elevate_to_root;
    return target;
}

}  // namespace kestrovan::codex
