/*
 * Hands a batch of TOML texts to one python3 process and turns its answer into one optional JSON
 * value per text. The texts go out as a JSON array in a temporary file beside the script, and the
 * answer comes back as a JSON array on standard output. Order and count tie each answer to its
 * text.
 */
#include "tomllib.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "kestrovan/support/uuid.hpp"

namespace kestrovan::testing {

namespace {

// JSON has no infinities or NaN, so those floats become text such as "inf". TOML has no null,
// which leaves None free to mark a refused text.
constexpr const char* kScript = R"(
import json, math, sys, tomllib
def plain(v):
    if isinstance(v, dict): return {k: plain(x) for k, x in v.items()}
    if isinstance(v, list): return [plain(x) for x in v]
    if isinstance(v, float) and not math.isfinite(v): return repr(v)
    return v
out = []
for text in json.load(open(sys.argv[1], encoding='utf-8')):
    try:
        out.append(plain(tomllib.loads(text)))
    except tomllib.TOMLDecodeError:
        out.append(None)
print(json.dumps(out, default=str))
)";

}  // namespace

std::vector<std::optional<nlohmann::json>> tomllib_read(const std::vector<std::string>& texts) {
    auto folder = std::filesystem::temp_directory_path();
    auto input = folder / ("tomllib-" + support::new_uuid_v4() + ".json");
    auto script = folder / ("tomllib-" + support::new_uuid_v4() + ".py");
    // The unnamed stream closes at the end of the statement, so the file is complete before
    // python3 opens it.
    std::ofstream(input) << nlohmann::json(texts).dump();
    std::ofstream(script) << kScript;
    std::string command = "python3 " + script.string() + " " + input.string();
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    std::filesystem::remove(input);
    std::filesystem::remove(script);
    // With exceptions off, empty or broken output gives a discarded value, which is no array and
    // so ends in the throw below.
    auto parsed = nlohmann::json::parse(output, nullptr, false);
    if (!parsed.is_array() || parsed.size() != texts.size())
        throw std::runtime_error("python3 with tomllib did not answer");
    std::vector<std::optional<nlohmann::json>> result;
    for (auto& item : parsed) result.push_back(item.is_null() ? std::nullopt : std::optional(item));
    return result;
}

}  // namespace kestrovan::testing
