/*
 * Sends hand-built page calls through a real dispatcher and checks the answer a page would get:
 * converted arguments, refusal texts, and a single answer even when a handler throws. The
 * fixture's handlers mostly hand back what they read, so the answer itself shows the conversion. A
 * call goes from TestCall through dispatch to its handler, whose reply reaches the responder and
 * then a promise that the test waits on. The later tests leave the dispatcher out and use the
 * responder or the argument reader directly.
 */
#include <gtest/gtest.h>

#include <future>

#include "core/dispatcher.hpp"

namespace dispatcher_test {

using namespace kestrovan;
using dispatch::Json;
using dispatch::Key;

namespace {

// On success the text is JSON, so the tests parse it or compare its digits; on failure it is the
// bare error message.
struct Answer {
    bool ok;
    std::string text;
};

// A call whose answer lands in a future, as the shell would deliver it.
struct TestCall {
    platform::Call call;
    std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
    // Initialised from promise, so it has to stay declared after it: members are set up in
    // declaration order.
    std::future<Answer> answer = promise->get_future();

    TestCall(std::string name, Json args) {
        call.name = std::move(name);
        call.args = std::move(args);
        call.window = "main";
        // The callback holds its own share of the promise, which therefore lasts as long as the
        // responder does, wherever the call goes. A promise throws when it is set twice, so this
        // relies on the responder calling back at most once.
        call.responder = platform::Responder([p = promise](bool ok, std::string text) {
            p->set_value({ok, std::move(text)});
        });
        // The null and the zero are enough because the handlers here only ask a channel for its id
        // and send nothing through it.
        call.open_channel = [](std::uint32_t id) { return platform::Channel(nullptr, 0, id); };
    }
};

// One handler per kind of argument: plain numbers, an optional with a byte array, a u64, a channel
// read in a coroutine, and a body that throws.
class DispatcherTest : public ::testing::Test {
  protected:
    // Declared before the dispatcher that is built on it, so it is also destroyed after it.
    support::Runtime runtime{1};
    dispatch::Dispatcher dispatcher{runtime};

    void SetUp() override {
        dispatcher.add_sync("ssh_resize", [](platform::Call& call) -> dispatch::Reply {
            // Yields a tuple in the order of the keys, or the message for the first argument
            // refused. A new key needs its name added at the same place in the binding below.
            auto args = dispatch::read(call, Key<std::string>{"id"}, Key<std::uint32_t>{"cols"},
                                       Key<std::uint32_t>{"rows"});
            if (!args) return support::fail(args.error());
            auto& [id, cols, rows] = *args;
            return dispatch::Value{{"id", id}, {"cols", cols}, {"rows", rows}};
        });
        dispatcher.add_sync("ssh_input", [](platform::Call& call) -> dispatch::Reply {
            auto args =
                dispatch::read(call, Key<std::string>{"id"}, Key<std::optional<bool>>{"human"},
                               Key<std::vector<std::uint8_t>>{"data"});
            if (!args) return support::fail(args.error());
            auto& [id, human, data] = *args;
            // A missing flag and an explicit null both arrive as an empty optional and are
            // answered as null, so false stays distinct from "not given".
            return dispatch::Value{{"human", human ? Json(*human) : Json(nullptr)},
                                   {"size", data.size()}};
        });
        dispatcher.add_sync("ssh_ack", [](platform::Call& call) -> dispatch::Reply {
            auto args =
                dispatch::read(call, Key<std::string>{"id"}, Key<std::uint64_t>{"sequence"});
            if (!args) return support::fail(args.error());
            return dispatch::Value(std::get<1>(*args));
        });
        dispatcher.add_async(
            "ssh_duplicate", [](platform::Call& call) -> asio::awaitable<dispatch::Reply> {
                // The arguments are read inside the coroutine, so a refusal travels through the
                // responder and not through the result of dispatch.
                auto args =
                    dispatch::read(call, Key<std::string>{"id"}, Key<platform::Channel>{"onEvent"});
                if (!args) co_return support::fail(args.error());
                co_return dispatch::Value(std::get<1>(*args).id());
            });
        dispatcher.add_sync(
            "throws", [](platform::Call&) -> dispatch::Reply { throw std::runtime_error("boom"); });
    }

    Answer run(const std::string& name, Json args) {
        TestCall test(name, std::move(args));
        // True says only that the name has a handler; whether the command succeeded is in the
        // answer. The wait below has no time limit, so use this helper only with registered names.
        EXPECT_TRUE(dispatcher.dispatch(test.call));
        return test.answer.get();
    }
};

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
    // Names match exactly: another case, a leading space or a trailing space makes a different
    // name.
    for (auto name : {"SSH_RESIZE", " ssh_resize", "ssh_resize ", "nope"}) {
        TestCall test(name, Json::object());
        EXPECT_FALSE(dispatcher.dispatch(test.call)) << name;
    }
}

// A number of the wrong kind is an invalid type (2.5 for a u32), while a whole number out of range
// is an invalid value (-1, or 4294967296, one past the largest u32). Arguments are judged in the
// order the handler lists them: with id 7, cols "x" and no rows, only id is reported. The page
// sees these texts, so they are compared in full.
TEST_F(DispatcherTest, ConversionFailuresNameKeyAndCommand) {
    struct Case {
        const char* command;
        Json args;
        std::string error;
    } cases[] = {
        {"ssh_resize",
         {{"id", "a"}, {"rows", 5}},
         "invalid args `cols` for command `ssh_resize`: command ssh_resize missing required key "
         "cols"},
        {"ssh_resize",
         {{"id", "a"}, {"cols", -1}, {"rows", 5}},
         "invalid args `cols` for command `ssh_resize`: invalid value: integer `-1`, expected u32"},
        {"ssh_resize",
         {{"id", "a"}, {"cols", 2.5}, {"rows", 5}},
         "invalid args `cols` for command `ssh_resize`: invalid type: floating point `2.5`, "
         "expected u32"},
        {"ssh_resize",
         {{"id", "a"}, {"cols", 4294967296ull}, {"rows", 5}},
         "invalid args `cols` for command `ssh_resize`: invalid value: integer `4294967296`, "
         "expected u32"},
        {"ssh_resize",
         {{"id", 7}, {"cols", "x"}},
         "invalid args `id` for command `ssh_resize`: invalid type: integer `7`, expected a "
         "string"},
        {"ssh_input",
         {{"id", "a"}, {"data", {1, 256}}},
         "invalid args `data` for command `ssh_input`: invalid value: integer `256`, expected u8"},
        {"ssh_input",
         {{"id", "a"}, {"human", "yes"}, {"data", Json::array()}},
         "invalid args `human` for command `ssh_input`: invalid type: string \"yes\", expected a "
         "boolean"},
        {"ssh_ack",
         {{"id", "a"}, {"sequence", -5}},
         "invalid args `sequence` for command `ssh_ack`: invalid value: integer `-5`, expected "
         "u64"},
    };
    for (const auto& c : cases) {
        auto answer = run(c.command, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, c.error);
    }
}

TEST_F(DispatcherTest, OptionalArgumentsMayBeMissingOrNull) {
    auto missing = run("ssh_input", {{"id", "a"}, {"data", {1, 2}}});
    EXPECT_TRUE(missing.ok);
    EXPECT_EQ(Json::parse(missing.text), Json({{"human", nullptr}, {"size", 2}}));
    auto null = run("ssh_input", {{"id", "a"}, {"human", nullptr}, {"data", Json::array()}});
    EXPECT_TRUE(null.ok);
    // The extra key "x" is one the handler never asks for, and it brings no refusal.
    auto given =
        run("ssh_input", {{"id", "a"}, {"human", true}, {"data", Json::array()}, {"x", 1}});
    EXPECT_EQ(Json::parse(given.text)["human"], true);
}

TEST_F(DispatcherTest, LargestU64IsAccepted) {
    // This is 2^64 - 1. Getting every digit back shows that the value passed through neither a
    // signed integer nor a double on its way.
    auto answer = run("ssh_ack", {{"id", "a"}, {"sequence", 18446744073709551615ull}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "18446744073709551615");
}

TEST_F(DispatcherTest, AsyncCommandsConvertInTheirTask) {
    TestCall bad("ssh_duplicate", {{"id", "a"}, {"onEvent", 3}});
    // Still true with a bad argument, because the handler was found and the conversion fails
    // later, in its task.
    EXPECT_TRUE(dispatcher.dispatch(bad.call));
    auto answer = bad.answer.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text,
              "invalid args `onEvent` for command `ssh_duplicate`: invalid type: integer `3`, "
              "expected a channel reference");
    // A channel reference is an object whose one key holds the id. The 9 goes through open_channel
    // and comes back as the id of the channel it made.
    auto good = run("ssh_duplicate", {{"id", "a"}, {"onEvent", {{"__kestrovanChannel", 9}}}});
    EXPECT_TRUE(good.ok);
    EXPECT_EQ(good.text, "9");
}

TEST_F(DispatcherTest, AFaultInABodyStillAnswersOnce) {
    // That run returns at all is half of the check: without an answer for the exception it would
    // wait forever. The text of the answer is left open.
    auto answer = run("throws", Json::object());
    EXPECT_FALSE(answer.ok);
}

TEST(Responder, DroppedWithoutAnswerRejects) {
    std::vector<Answer> answers;
    {
        // The inner scope ends the responder's life before the checks. The callback writes to
        // answers by reference, so that vector has to be declared outside the scope.
        platform::Responder responder([&](bool ok, std::string text) {
            answers.push_back({ok, std::move(text)});
        });
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
}

TEST(Responder, AnswersExactlyOnce) {
    int calls = 0;
    platform::Responder responder([&](bool, std::string) { ++calls; });
    // The first answer wins, and the later reject and resolve do nothing: three attempts, one
    // callback.
    responder.resolve(1);
    responder.reject("again");
    responder.resolve(2);
    EXPECT_EQ(calls, 1);
}

}  // namespace

namespace {

TEST(Arguments, SecretStringsLeaveTheArgumentsWiped) {
    TestCall test("security_unlock", {{"password", "hunter2"}});
    auto args = dispatch::read(test.call, Key<support::SecretString>{"password"});
    ASSERT_TRUE(args);
    EXPECT_EQ(std::get<0>(*args).view(), "hunter2");
    // The argument is still a string after the read, or get would throw, but it no longer contains
    // the password. What stands in its place is not fixed here.
    EXPECT_EQ(test.call.args["password"].get<std::string>().find("hunter2"), std::string::npos);
    TestCall missing("security_unlock", Json::object());
    auto error = dispatch::read(missing.call, Key<support::SecretString>{"password"});
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error(),
              "invalid args `password` for command `security_unlock`: command security_unlock "
              "missing required key password");
    // No dispatcher answers these calls, so the test does; a responder dropped without an answer
    // would reject.
    missing.call.responder.resolve(nullptr);
    test.call.responder.resolve(nullptr);
}

TEST(Arguments, SecretsLeftUnreadByARefusalAreWipedToo) {
    // The first argument is refused, so the secrets after it are never read.
    TestCall test("security_set_password",
                  {{"current", 7}, {"password", "hunter2"}, {"config", "PrivateKey = abc"}});
    // The number 7 stops the reading at the first key, yet both later secrets have to be gone from
    // the call, the optional one included. Wiping therefore cannot depend on how far the reading
    // came.
    auto args = dispatch::read(test.call, Key<support::SecretString>{"current"},
                               Key<std::optional<support::SecretString>>{"password"},
                               Key<support::SecretString>{"config"});
    ASSERT_FALSE(args);
    EXPECT_EQ(test.call.args["password"].get<std::string>().find("hunter2"), std::string::npos);
    EXPECT_EQ(test.call.args["config"].get<std::string>().find("PrivateKey"), std::string::npos);
    test.call.responder.resolve(nullptr);
}

}  // namespace

}  // namespace dispatcher_test
