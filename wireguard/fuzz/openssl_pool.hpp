// Fuzz builds only: routes OpenSSL's allocations through a small recycling pool.
#pragma once

namespace kestrovan_wireguard::fuzz {

// Installs the pool unless OpenSSL has allocated already; safe to call on every input.
void use_openssl_pool();

}  // namespace kestrovan_wireguard::fuzz
