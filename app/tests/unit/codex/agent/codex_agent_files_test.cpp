#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "codex/agent/files.hpp"
#include "kestrovan/support/uuid.hpp"
#include "tomllib.hpp"

namespace codex_agent_files_test {

namespace fs = std::filesystem;
using namespace kestrovan::codex;
using kestrovan::testing::tomllib_read;

namespace {

const std::string kSocket = "/tmp/kestrovan-mcp-ab12/mcp.sock";
const std::string kExe = "/opt/kestrovan/kestrovan";

class AgentFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("codex-home-" + kestrovan::support::new_uuid_v4());
        fs::create_directories(home);
        config = home / "config.toml";
    }
    void TearDown() override { fs::remove_all(home); }

    void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    std::optional<std::string> read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Placeholders of the expected texts.
    std::string expand(std::string text) {
        for (auto [from, to] : {std::pair<std::string, std::string>{"{EXE}", kExe},
                                {"{SOCK}", kSocket},
                                {"{HOME}", home.string()}}) {
            for (std::size_t at; (at = text.find(from)) != std::string::npos;)
                text.replace(at, from.size(), to);
        }
        return text;
    }
    template <class R>
    std::string status_of(const R& result) {
        return result ? "ok" : result.error();
    }
    bool only_config_left() {
        for (const auto& entry : fs::directory_iterator(home))
            if (entry.path() != config && entry.path().filename() != "skills") return false;
        return true;
    }

    fs::path home, config;
};

const std::string kVars =
    "[\"DISPLAY\", \"WAYLAND_DISPLAY\", \"XAUTHORITY\", \"DBUS_SESSION_BUS_ADDRESS\", "
    "\"XDG_RUNTIME_DIR\", \"XDG_SESSION_TYPE\"]";
const std::string kEntry =
    "command = \"{EXE}\"\nargs = [\"--codex-mcp\", \"{SOCK}\", \"{HOME}\"]\n" +
    ("env_vars = " + kVars + "\n");
const std::string kArgs = "[\"--codex-mcp\", \"{SOCK}\", \"{HOME}\"]";

struct ConfigCase {
    const char* name;
    std::optional<std::string> before;  // nothing: no file
    bool install;
    std::string result;
    std::optional<std::string> after;  // nothing: the file stays as it was
};

const std::vector<ConfigCase> kConfigCases = {
    {"install without a file", std::nullopt, true, "ok", "[mcp_servers.kestrovan]\n" + kEntry},
    {"install beside the user's settings",
     "# my settings\nmodel = \"o3\" # favourite\n\n[mcp_servers.other]\ncommand = \"x\"\n", true,
     "ok",
     "# my settings\nmodel = \"o3\" # favourite\n\n[mcp_servers.other]\ncommand = \"x\"\n\n"
     "[mcp_servers.kestrovan]\n" +
         kEntry},
    {"refresh our entry, enabled set, extra keys kept",
     "[mcp_servers.kestrovan] # ours\ncommand = \"/old\"\n"
     "args = [\"--codex-mcp\", \"{SOCK}\", \"/elsewhere\"]\nenabled = false\n"
     "startup_timeout_sec = 20\n\n[mcp_servers.kestrovan.env]\nA = \"1\"\n",
     true, "ok",
     "[mcp_servers.kestrovan] # ours\ncommand = \"{EXE}\"\nargs = " + kArgs +
         "\nenabled = true\nstartup_timeout_sec = 20\nenv_vars = " + kVars +
         "\n\n[mcp_servers.kestrovan.env]\nA = \"1\"\n"},
    {"refresh an inline entry in place",
     "[mcp_servers]\nkestrovan = { command = \"/old\", args = [\"--codex-mcp\", \"{SOCK}\"], "
     "env = { A = \"1\" } }\n",
     true, "ok",
     "[mcp_servers]\nkestrovan = { command = \"{EXE}\", args = " + kArgs +
         ", env = { A = \"1\" }, env_vars = " + kVars + " }\n"},
    {"install into an inline table of servers", "mcp_servers = { other = { command = \"x\" } }\n",
     true, "ok",
     "mcp_servers = { other = { command = \"x\" }, kestrovan = { command = \"{EXE}\", args = " +
         kArgs + ", env_vars = " + kVars + " } }\n"},
    {"refresh a dotted entry",
     "[mcp_servers]\nkestrovan.args = [\"--codex-mcp\", \"{SOCK}\"]\nkestrovan.env.A = \"1\"\n",
     true, "ok",
     "[mcp_servers]\nkestrovan.args = " + kArgs +
         "\nkestrovan.env.A = \"1\"\nkestrovan.command = \"{EXE}\"\nkestrovan.env_vars = " + kVars +
         "\n"},
    {"install into a CRLF file", "a = 1\r\n", true, "ok",
     "a = 1\r\n\r\n[mcp_servers.kestrovan]\r\ncommand = \"{EXE}\"\r\nargs = " + kArgs +
         "\r\nenv_vars = " + kVars + "\r\n"},
    {"foreign entry: no install",
     "[mcp_servers.kestrovan]\ncommand = \"/other\"\nargs = [\"--codex-mcp\", "
     "\"/tmp/other.sock\"]\n",
     true, "codex-config-conflict", std::nullopt},
    {"foreign entry: no removal",
     "[mcp_servers.kestrovan]\ncommand = \"/other\"\nargs = [\"--codex-mcp\", "
     "\"/tmp/other.sock\"]\n",
     false, "codex-config-conflict", std::nullopt},
    {"entry that is not a table is foreign", "mcp_servers.kestrovan = 1\n", true,
     "codex-config-conflict", std::nullopt},
    {"servers that are not a table", "mcp_servers = 1\n", true, "codex-config-error", std::nullopt},
    {"servers as an array of tables", "[[mcp_servers]]\nx = 1\n", false, "codex-config-error",
     std::nullopt},
    {"not TOML: no install", "a = = 1\n", true, "codex-config-error", std::nullopt},
    {"not TOML: no removal", "a = = 1\n", false, "codex-config-error", std::nullopt},
    {"remove without a file writes an empty one", std::nullopt, false, "ok", ""},
    {"remove our entry and its sub-tables, keep the servers table",
     "# top\n[mcp_servers]\n# keep me\n[mcp_servers.kestrovan]\ncommand = \"/x\"\n"
     "args = [\"--codex-mcp\", \"{SOCK}\"]\n[mcp_servers.kestrovan.env]\nA = \"1\"\n"
     "# after\n[other]\nb = 2\n",
     false, "ok", "# top\n[mcp_servers]\n# keep me\n# after\n[other]\nb = 2\n"},
    {"remove an inline entry",
     "mcp_servers = { kestrovan = { args = [\"--codex-mcp\", \"{SOCK}\"] }, o = {} }\n", false,
     "ok", "mcp_servers = { o = {} }\n"},
    {"remove a dotted entry",
     "[mcp_servers]\nkestrovan.args = [\"--codex-mcp\", \"{SOCK}\"]\nx.y = 1\n"
     "kestrovan.env.A = \"1\"\n",
     false, "ok", "[mcp_servers]\nx.y = 1\n"},
    {"remove when there is no entry rewrites the same text", "# just this\n", false, "ok",
     "# just this\n"},
};

}  // namespace

TEST_F(AgentFiles, ConfigEntryIsWrittenAndRemovedBesideTheUsersOwnText) {
    std::vector<std::string> written;
    for (const auto& c : kConfigCases) {
        fs::remove(config);
        if (c.before) write(config, expand(*c.before));
        auto result = edit_config(config, kSocket, kExe, c.install);
        EXPECT_EQ(status_of(result), c.result) << c.name;
        auto after = read(config);
        if (c.after) {
            EXPECT_EQ(after, expand(*c.after)) << c.name;
            if (after) written.push_back(*after);
        } else {
            EXPECT_EQ(after, c.before ? std::optional(expand(*c.before)) : std::nullopt) << c.name;
        }
        EXPECT_TRUE(only_config_left()) << c.name << ": a temporary file stayed";
        if (result && c.install) {
            auto again = read_config(config);
            ASSERT_TRUE(again) << c.name;
            EXPECT_TRUE(ours(again->document, kSocket)) << c.name;
        }
    }
    auto read_back = tomllib_read(written);
    for (std::size_t i = 0; i < written.size(); ++i) {
        ASSERT_TRUE(read_back[i]) << "tomllib refuses: " << written[i];
    }
}

TEST_F(AgentFiles, WhatTomllibReadsIsOurEntryAndTheUsersSettings) {
    write(config,
          "model = \"o3\"\n[mcp_servers.kestrovan]\nenabled = false\n"
          "args = [\"--codex-mcp\", \"" +
              kSocket + "\"]\nenv = { TOKEN_FILE = \"t\" }\n");
    ASSERT_TRUE(edit_config(config, kSocket, kExe, true));
    auto doc = tomllib_read({*read(config)})[0];
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["model"], "o3");
    auto entry = (*doc)["mcp_servers"]["kestrovan"];
    EXPECT_EQ(entry["command"], kExe);
    EXPECT_EQ(entry["args"], nlohmann::json({"--codex-mcp", kSocket, home.string()}));
    EXPECT_EQ(entry["enabled"], true);
    EXPECT_EQ(entry["env"]["TOKEN_FILE"], "t");
}

TEST_F(AgentFiles, InstallingThenRemovingGivesTheUsersFileBack) {
    for (std::string before : {std::string(""), std::string("# only\nmodel = \"o3\"\n"),
                               std::string("[mcp_servers.a]\ncommand = \"a\"\n"),
                               std::string("mcp_servers = { a = { command = \"a\" } }\n")}) {
        write(config, before);
        ASSERT_TRUE(edit_config(config, kSocket, kExe, true)) << before;
        ASSERT_TRUE(edit_config(config, kSocket, kExe, true)) << before;
        ASSERT_TRUE(edit_config(config, kSocket, kExe, false)) << before;
        EXPECT_EQ(read(config), before);
    }
}

TEST_F(AgentFiles, ConfigPathsThatAreRefused) {
    fs::path target = home / "real.toml";
    write(target, "a = 1\n");
    fs::create_symlink(target, config);
    EXPECT_EQ(status_of(edit_config(config, kSocket, kExe, true)), "codex-config-error");
    EXPECT_TRUE(fs::is_symlink(config));
    EXPECT_EQ(read(target), "a = 1\n");
    fs::remove(config);

    write(config, "a = \"\xff\"\n");
    EXPECT_EQ(status_of(edit_config(config, kSocket, kExe, true)), "codex-config-error");
    EXPECT_EQ(status_of(read_config(home)), "codex-config-error");
    EXPECT_EQ(status_of(edit_config("config.toml", kSocket, kExe, true)), "codex-config-error");
    fs::remove(config);
    EXPECT_EQ(status_of(edit_config(config, kSocket, "/bad/\xff", true)), "codex-config-error");

    // A file marked read-only is left as it is, even where its folder would allow a rename.
    write(config, "[mcp_servers.kestrovan]\ncommand = \"/old\"\nargs = [\"--codex-mcp\", \"" +
                      std::string(kSocket) + "\"]\n");
    ::chmod(config.c_str(), 0444);
    const auto kept = read(config);
    EXPECT_EQ(status_of(edit_config(config, kSocket, kExe, true)), "codex-config-error");
    EXPECT_EQ(status_of(edit_config(config, kSocket, kExe, false)), "codex-config-error");
    EXPECT_EQ(read(config), kept);
    fs::remove(config);

    // A missing agent home is made.
    fs::path nested = home / "a" / "b" / "config.toml";
    ASSERT_TRUE(edit_config(nested, kSocket, kExe, true));
    EXPECT_TRUE(fs::exists(nested));
}

TEST_F(AgentFiles, OwnershipLooksAtTheFirstTwoArguments) {
    struct Case {
        std::string text;
        bool ours;
    };
    for (const auto& c : std::vector<Case>{
             {"mcp_servers.kestrovan.args = [\"--codex-mcp\", \"" + kSocket + "\", \"/x\"]\n",
              true},
             {"mcp_servers = { kestrovan = { args = [\"--codex-mcp\", \"" + kSocket + "\"] } }\n",
              true},
             {"mcp_servers.kestrovan.args = [\"--codex-mcp\", \"/tmp/other\"]\n", false},
             {"mcp_servers.kestrovan.args = [\"--codex\", \"" + kSocket + "\"]\n", false},
             {"mcp_servers.kestrovan.args = [\"--codex-mcp\"]\n", false},
             {"mcp_servers.kestrovan.args = \"--codex-mcp\"\n", false},
             {"mcp_servers.kestrovan.args = [\"--codex-mcp\", 1]\n", false},
             {"[mcp_servers]\n", false},
             {"", false}}) {
        auto doc = kestrovan::support::toml::Document::parse(c.text);
        ASSERT_TRUE(doc) << c.text;
        EXPECT_EQ(ours(*doc, kSocket), c.ours) << c.text;
    }
}

TEST_F(AgentFiles, SkillFileBelongsToUsOnlyWithTheMarker) {
    fs::path folder = home / "skills" / "kestrovan-servers";
    fs::path skill = folder / "SKILL.md";
    ASSERT_TRUE(configure_skill(config, true));
    EXPECT_EQ(read(skill), std::string(skill_text()));
    struct stat first {};
    ::stat(skill.c_str(), &first);
    EXPECT_EQ(first.st_mode & 0777, 0600u);
    ASSERT_TRUE(configure_skill(config, true));
    struct stat second {};
    ::stat(skill.c_str(), &second);
    EXPECT_EQ(first.st_ino, second.st_ino) << "an unchanged skill file is left alone";

    std::string old =
        "---\nname: kestrovan-servers\n---\n\n"
        "<!-- Managed by Kestrovan: kestrovan-servers-v1 -->\n\nolder words\n";
    write(skill, old);
    ASSERT_TRUE(configure_skill(config, true));
    EXPECT_EQ(read(skill), std::string(skill_text()));

    write(folder / "notes.txt", "mine");
    ASSERT_TRUE(configure_skill(config, false));
    EXPECT_FALSE(fs::exists(skill));
    EXPECT_TRUE(fs::exists(folder)) << "a folder with the user's files stays";
    fs::remove(folder / "notes.txt");
    ASSERT_TRUE(configure_skill(config, true));
    ASSERT_TRUE(configure_skill(config, false));
    EXPECT_FALSE(fs::exists(folder));

    write(skill, "my own skill\n");
    EXPECT_EQ(status_of(configure_skill(config, true)), "codex-config-conflict");
    EXPECT_EQ(read(skill), "my own skill\n");
    EXPECT_TRUE(configure_skill(config, false));
    EXPECT_EQ(read(skill), "my own skill\n");

    write(skill, "\xff\xfe");
    EXPECT_EQ(status_of(configure_skill(config, true)), "codex-config-error");
    EXPECT_EQ(status_of(configure_skill("config.toml", true)), "codex-config-error");
    for (auto entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename(), "SKILL.md") << "a temporary file stayed";
}

TEST_F(AgentFiles, SkillFolderOrFileAsALinkIsAConflict) {
    fs::path elsewhere = home / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(home / "skills");
    fs::create_directory_symlink(elsewhere, home / "skills" / "kestrovan-servers");
    EXPECT_EQ(status_of(configure_skill(config, true)), "codex-config-conflict");
    EXPECT_EQ(status_of(configure_skill(config, false)), "codex-config-conflict");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    fs::remove(home / "skills" / "kestrovan-servers");
    fs::create_directories(home / "skills" / "kestrovan-servers");
    write(elsewhere / "x.md", std::string(skill_text()));
    fs::create_symlink(elsewhere / "x.md", home / "skills" / "kestrovan-servers" / "SKILL.md");
    EXPECT_EQ(status_of(configure_skill(config, false)), "codex-config-conflict");
    EXPECT_TRUE(fs::exists(elsewhere / "x.md"));
}

TEST(SkillText, FrontMatterAndMarkerAreFixed) {
    std::string_view text = skill_text();
    EXPECT_TRUE(
        text.starts_with("---\nname: kestrovan-servers\ndescription: Open a terminal or "
                         "connect to and work on an SSH server through Kestrovan."));
    EXPECT_NE(text.find("unrelated browser-tab sharing and requests only to explain SSH.\n---\n\n"
                        "<!-- Managed by Kestrovan: kestrovan-servers-v1 -->\n\n"),
              std::string_view::npos);
    EXPECT_EQ(text.find('#'), std::string_view::npos) << "no headings";
}

TEST_F(AgentFiles, TheEntryPassesOnTheSessionAndKeepsTheUsersOwnNames) {
    write(config, "[mcp_servers.kestrovan]\ncommand = \"/old\"\nargs = [\"--codex-mcp\", \"" +
                      kSocket +
                      "\"]\nenv_vars = [\"LANG_X\", { name = \"DISPLAY\", source = \"local\" }]\n");
    auto before = read_config(config);
    ASSERT_TRUE(before);
    EXPECT_FALSE(entry_current(before->document, kSocket));
    ASSERT_TRUE(edit_config(config, kSocket, kExe, true));
    EXPECT_EQ(read(config),
              expand("[mcp_servers.kestrovan]\ncommand = \"{EXE}\"\nargs = " + kArgs +
                     "\nenv_vars = [\"LANG_X\", { name = \"DISPLAY\", source = \"local\" }, "
                     "\"WAYLAND_DISPLAY\", \"XAUTHORITY\", \"DBUS_SESSION_BUS_ADDRESS\", "
                     "\"XDG_RUNTIME_DIR\", \"XDG_SESSION_TYPE\"]\n"));
    auto after = read_config(config);
    ASSERT_TRUE(after);
    EXPECT_TRUE(entry_current(after->document, kSocket));
    auto doc = tomllib_read({*read(config)})[0];
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["mcp_servers"]["kestrovan"]["env_vars"].size(), 7u);

    // Up to date: the file is not written again.
    struct stat first {};
    ::stat(config.c_str(), &first);
    ASSERT_TRUE(edit_config(config, kSocket, kExe, true));
    struct stat second {};
    ::stat(config.c_str(), &second);
    EXPECT_EQ(first.st_ino, second.st_ino) << "not replaced";
}

TEST_F(AgentFiles, AnEntryForTheEarlierSocketPlaceIsOursAndFollowsTheSocket) {
    const std::string moved = "/run/user/0/kestrovan-mcp-ab12/mcp.sock";
    write(config, expand("[mcp_servers.kestrovan]\n" + kEntry));
    auto earlier = read_config(config);
    ASSERT_TRUE(earlier);
    EXPECT_FALSE(ours(earlier->document, moved));
    EXPECT_TRUE(ours(earlier->document, moved, {kSocket}));
    EXPECT_FALSE(entry_current(earlier->document, moved));
    EXPECT_EQ(status_of(edit_config(config, moved, kExe, true)), "codex-config-conflict")
        << "without the earlier place the entry is someone else's";
    ASSERT_TRUE(edit_config(config, moved, kExe, true, {kSocket}));
    auto now = read_config(config);
    ASSERT_TRUE(now);
    EXPECT_TRUE(entry_current(now->document, moved)) << now->text;
    write(config, expand("[mcp_servers.kestrovan]\n" + kEntry));
    ASSERT_TRUE(edit_config(config, moved, kExe, false, {kSocket}));
    EXPECT_EQ(read(config), "") << "switching off removes it too";
}

}  // namespace codex_agent_files_test
