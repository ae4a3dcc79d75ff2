// The schema check of an automation tool call: the frame's steps that take no lock.
#include "codex/automation/tools.hpp"
#include "codex/bridge/catalogue.hpp"
#include "codex/bridge/protocol.hpp"

namespace kestrovan::codex::automation {

namespace {

using nlohmann::json;
using support::fail;

// The definition of the automation tool called `name`, or null.
const json* tool_named(const std::string& name) {
    const Tool* tool = find_tool(name);
    // A tool that exists on another surface is treated like an unknown name.
    return tool && tool->surface == Surface::automation ? &tool->definition : nullptr;
}

}  // namespace

support::Result<std::string> checked_call(const json& params) {
    // Only `name` and `arguments` are looked at; other members of params are ignored.
    if (!params.is_object()) return fail(kInvalidRequest);
    auto name = params.find("name");
    auto arguments = params.find("arguments");
    if (name == params.end() || !name->is_string() || arguments == params.end() ||
        !arguments->is_object())
        return fail(kInvalidRequest);
    const json* tool = tool_named(name->get<std::string>());
    if (!tool) return fail(kInvalidRequest);
    // Every automation tool's definition must have an inputSchema, because operator[] on a const
    // json cannot add a missing key.
    const json& schema = (*tool)["inputSchema"];
    auto properties = schema.find("properties");
    auto required = schema.find("required");
    // Both members must be present, so a tool without mandatory arguments still needs an empty
    // `required` array.
    if (properties == schema.end() || !properties->is_object() || required == schema.end() ||
        !required->is_array())
        return fail(kInvalidRequest);
    // Unknown keys are refused and every value must be a string, whatever type the schema gives:
    // {"x": 1} fails even when x is a listed property.
    for (const auto& [key, value] : arguments->items())
        if (!properties->contains(key) || !value.is_string()) return fail(kInvalidRequest);
    for (const auto& needed : *required)
        if (!needed.is_string() || !arguments->contains(needed.get<std::string>()))
            return fail(kInvalidRequest);
    // Only the name is returned; the caller still reads the arguments from its own params.
    return name->get<std::string>();
}

}  // namespace kestrovan::codex::automation
