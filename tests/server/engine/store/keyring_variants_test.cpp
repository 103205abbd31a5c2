// The backend's secrets on the keyrings desktops really have: a Secret Service with a login
// keyring, and one without any default collection (a keyring daemon started by D-Bus activation
// without PAM unlocking), whose user may or may not make one when the desktop asks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "mail_peers.h"
#include "test_support.h"

namespace quillory {
namespace {

using testing::run_program;
using testing::ServerProcess;
using testing::TempDir;

const std::filesystem::path kKeyringPeer = QUILLORY_SOURCE_DIR "/tools/keyring/keyring-peer";

// tools/keyring/keyring-peer in a folder of its own, stopped at the end of the scope.
class KeyringPeer {
public:
    explicit KeyringPeer(std::vector<std::string> options) {
        std::vector<std::string> argv{kKeyringPeer, "start", m_dir.path()};
        argv.insert(argv.end(), options.begin(), options.end());
        std::istringstream lines(run_program(argv));
        for (std::string line; std::getline(lines, line);) {
            auto eq = line.find('=');
            if (eq != std::string::npos) m_values[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    ~KeyringPeer() {
        try {
            run_program({kKeyringPeer, "stop", m_dir.path()});
        } catch (const std::exception&) {
        }
    }

    // The environment a backend on this keyring runs with: its bus, and its display or none.
    std::map<std::string, std::optional<std::string>> environment() const {
        std::map<std::string, std::optional<std::string>> env{
            {"DBUS_SESSION_BUS_ADDRESS", m_values.at("DBUS_SESSION_BUS_ADDRESS")}, {"DISPLAY", std::nullopt}};
        if (m_values.count("DISPLAY")) env["DISPLAY"] = m_values.at("DISPLAY");
        return env;
    }

    void answer_prompt(const std::string& password) { run_program({kKeyringPeer, "answer", m_dir.path(), password}); }
    void refuse_prompt() { run_program({kKeyringPeer, "refuse", m_dir.path()}); }
    bool prompt_open() {
        try {
            run_program({kKeyringPeer, "prompt-open", m_dir.path()});
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // The keyring's own answer for one of the backend's items, read with the desktop's tool.
    std::string lookup(const std::filesystem::path& config_file, const std::string& item) {
        try {
            return run_program({"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + m_values.at("DBUS_SESSION_BUS_ADDRESS"),
                                "secret-tool", "lookup", "scope", config_file.string(), "item", item});
        } catch (const std::exception&) {
            return {};
        }
    }

private:
    TempDir m_dir;
    std::map<std::string, std::string> m_values;
};

class KeyringVariants : public ::testing::Test {
protected:
    TempDir data;

    std::unique_ptr<ServerProcess> start_backend(const KeyringPeer& keyring) {
        auto server = std::make_unique<ServerProcess>(data.path(), ServerProcess::Options{{}, keyring.environment()});
        EXPECT_TRUE(server->wait_ready()) << server->stderr_text();
        return server;
    }

    static std::string saved_key(const ServerProcess& server) {
        return server.get("/config/api-keys").json_body().value("anthropic_api_key", "");
    }

    static std::string storage(const ServerProcess& server) {
        return server.get("/status").json_body().value("secret_storage", "");
    }

    json file_items() const {
        auto text = testing::read_text(data / "credentials.json");
        return text.empty() ? json::object() : json::parse(text);
    }

    // Polls what the backend says until it says `wanted` or 30 s passed.
    template <typename Read>
    static std::string eventually(Read read, const std::string& wanted) {
        std::string seen;
        for (int i = 0; i < 300 && (seen = read()) != wanted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return seen;
    }
};

TEST_F(KeyringVariants, ALoginKeyringKeepsTheSecretsAndNoFileIsWritten) {
    KeyringPeer keyring({});
    auto server = start_backend(keyring);
    EXPECT_EQ(storage(*server), "keyring");
    ASSERT_EQ(server->post_json("/config", {{"anthropic_api_key", "sk-ant-login-1"}}).status, 200);
    EXPECT_EQ(saved_key(*server), "sk-ant-login-1");
    EXPECT_EQ(keyring.lookup(data / "config.json", "anthropic_api_key"), "sk-ant-login-1");
    EXPECT_FALSE(std::filesystem::exists(data / "credentials.json"));
}

// Nobody can answer a prompt here: saving must still succeed, into the owner-only file, and say so.
TEST_F(KeyringVariants, WithoutALoginKeyringASaveLandsInTheOwnerOnlyFile) {
    KeyringPeer keyring({"--no-login"});
    auto server = start_backend(keyring);
    EXPECT_EQ(storage(*server), "file");
    auto saved = server->post_json("/config", {{"anthropic_api_key", "sk-ant-nologin-1"}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved_key(*server), "sk-ant-nologin-1");
    EXPECT_EQ(file_items().value("anthropic_api_key", ""), "sk-ant-nologin-1");
    struct stat info {};
    ASSERT_EQ(stat((data / "credentials.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_EQ(storage(*server), "file");
    EXPECT_FALSE(server->get("/config").json_body().value("anthropic_api_key", "").empty())
        << "the masked view still knows the key is set";

    server.reset();
    auto again = start_backend(keyring);
    EXPECT_EQ(saved_key(*again), "sk-ant-nologin-1") << "nothing is lost over a restart";
}

// The desktop asks the user for the new keyring's password; once it exists, the secrets move in.
TEST_F(KeyringVariants, AKeyringMadeAtThePromptTakesTheSecretsOver) {
    KeyringPeer keyring({"--no-login", "--display"});
    auto server = start_backend(keyring);
    auto saved = server->post_json("/config", {{"anthropic_api_key", "sk-ant-prompt-1"}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(file_items().value("anthropic_api_key", ""), "sk-ant-prompt-1");

    keyring.answer_prompt("new-keyring-password");
    // Reading the values (a scan, the key view) moves what the file holds once the keyring takes it.
    auto in_keyring = [&] {
        EXPECT_EQ(saved_key(*server), "sk-ant-prompt-1");
        return keyring.lookup(data / "config.json", "anthropic_api_key");
    };
    EXPECT_EQ(eventually(in_keyring, "sk-ant-prompt-1"), "sk-ant-prompt-1");
    EXPECT_FALSE(file_items().contains("anthropic_api_key")) << "kept once, in the keyring";
    EXPECT_EQ(storage(*server), "keyring");

    ASSERT_EQ(server->post_json("/config", {{"anthropic_api_key", "sk-ant-prompt-2"}}).status, 200);
    EXPECT_EQ(keyring.lookup(data / "config.json", "anthropic_api_key"), "sk-ant-prompt-2");
    EXPECT_FALSE(file_items().contains("anthropic_api_key"));
}

TEST_F(KeyringVariants, ARefusedPromptLeavesTheSecretsInTheFileAndIsNotAskedAgain) {
    KeyringPeer keyring({"--no-login", "--display"});
    auto server = start_backend(keyring);
    ASSERT_EQ(server->post_json("/config", {{"anthropic_api_key", "sk-ant-refused-1"}}).status, 200);
    keyring.refuse_prompt();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    ASSERT_EQ(server->post_json("/config", {{"anthropic_api_key", "sk-ant-refused-2"}}).status, 200);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(keyring.prompt_open()) << "one refusal is enough for this run";
    EXPECT_EQ(saved_key(*server), "sk-ant-refused-2");
    EXPECT_EQ(file_items().value("anthropic_api_key", ""), "sk-ant-refused-2");
    EXPECT_EQ(storage(*server), "file");
}

}  // namespace
}  // namespace quillory
