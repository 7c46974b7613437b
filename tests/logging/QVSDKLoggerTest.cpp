/*
 * Checks how QVSDKLogger builds and filters its lines, how appendLogValue renders values, the
 * Level helpers and the shared logger. LoggerTest gives each test a logger writing into a string
 * with a fixed time stamp, and renames the main bundle to "Viewer" until TearDown. Parameterised
 * suites then switch prefix pieces and level filters case by case. Further tests call the level
 * operations and check that they pass through logln with the caller's file, line and bare function
 * name. The shared-logger tests drive the global log and restore its settings and output at the
 * end.
 */
#include "qvsdk/logging/QVSDKLogger.h"

#include "qvsdk/platform/Bundle.h"
#include "qvsdk/platform/QVSDKError.h"
#include "qvsdk/platform/detail/DateFormatter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <regex>
#include <sstream>
#include <thread>

namespace qvsdk {
namespace {

// Returned by the formatter installed in SetUp for every line, so the expected strings can be
// written out exactly.
constexpr const char* kStamp = "2018-01-31 09:15:02.123";

/// A logger writing into a string, with a fixed time stamp, in an application named "Viewer".
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Bundle::main() outlives the test, so its name is saved here and restored in TearDown.
        savedBundleName_ = Bundle::main().name();
        Bundle::main().setName("Viewer");
        logger_.setOutput(&out_);
        // The formatter ignores the time it is given and always returns kStamp.
        logger_.setDateFormatter([](auto) { return std::string(kStamp); });
    }
    void TearDown() override { Bundle::main().setName(savedBundleName_); }

    /// The lines written so far, without their line feeds; clears them.
    std::vector<std::string> takeLines() {
        std::vector<std::string> lines;
        std::istringstream in(out_.str());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        // Emptying the stream lets a test check one batch of lines and then the next separately.
        out_.str("");
        return lines;
    }

    /// Writes "Did disconnect!" at `level` as from disconnect() on line 135 of `file`.
    void logDisconnect(Level level = Level::Warning, std::string_view file = "/src/app/Connection.src") {
        // Called directly with a single item, so the message is written bare, not as a quoted list
        // as the level operations write it.
        logger_.logln({"Did disconnect!"}, level, file, "disconnect()", 135);
    }

    QVSDKLogger logger_;
    std::ostringstream out_;
    std::string savedBundleName_;
};

// Fields follow the order of the setter calls in the test: date, level, bundle, file, line,
// function.
struct Switches {
    bool date, level, bundle, file, line, function;
};

struct PrefixCase {
    const char* name;
    Switches on;
    std::string file;
    std::string bundleName;
    std::string expected;
};
// Makes gtest print a case by its name instead of by its bytes.
void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.name; }

class LoggerPrefixTest : public LoggerTest, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(LoggerPrefixTest, WritesTheSwitchedOnPiecesInOrder) {
    const PrefixCase& c = GetParam();
    // An empty name drops the bundle bracket altogether, as in NoApplicationName.
    Bundle::main().setName(c.bundleName);
    logger_.setShowDate(c.on.date);
    logger_.setShowLevel(c.on.level);
    logger_.setShowBundleName(c.on.bundle);
    logger_.setShowFileName(c.on.file);
    logger_.setShowLineNubmer(c.on.line);
    logger_.setShowFunctionName(c.on.function);

    // Each switched-on piece among date, level, bundle and location is written followed by one
    // space, then the function name, then " > " and the message. With the function off this leaves
    // two spaces, "[Connection.src:135]  > …", and with every switch off only " > Did disconnect!"
    // remains. The file is the text after the last '/', so "/src/app/" and "" both give "[:135]".
    logDisconnect(Level::Warning, c.file);

    // Each line ends with exactly one line feed.
    EXPECT_EQ(out_.str(), c.expected + "\n");
}

const std::string kPath = "/src/app/Connection.src";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Switches, LoggerPrefixTest,
    ::testing::Values(
        PrefixCase{"AllOn", {true, true, true, true, true, true}, kPath, "Viewer",
                   "2018-01-31 09:15:02.123 [Warning] [Viewer] [Connection.src:135] disconnect() > Did disconnect!"},
        PrefixCase{"AllOff", {false, false, false, false, false, false}, kPath, "Viewer", " > Did disconnect!"},
        PrefixCase{"FunctionOff", {true, true, true, true, true, false}, kPath, "Viewer",
                   "2018-01-31 09:15:02.123 [Warning] [Viewer] [Connection.src:135]  > Did disconnect!"},
        PrefixCase{"DateOnly", {true, false, false, false, false, false}, kPath, "Viewer",
                   "2018-01-31 09:15:02.123  > Did disconnect!"},
        PrefixCase{"LevelOnly", {false, true, false, false, false, false}, kPath, "Viewer",
                   "[Warning]  > Did disconnect!"},
        PrefixCase{"BundleOnly", {false, false, true, false, false, false}, kPath, "Viewer",
                   "[Viewer]  > Did disconnect!"},
        PrefixCase{"NoApplicationName", {true, true, true, true, true, true}, kPath, "",
                   "2018-01-31 09:15:02.123 [Warning] [Connection.src:135] disconnect() > Did disconnect!"},
        PrefixCase{"FunctionOnly", {false, false, false, false, false, true}, kPath, "Viewer",
                   "disconnect() > Did disconnect!"},
        PrefixCase{"FileWithoutLine", {false, false, false, true, false, true}, kPath, "Viewer",
                   "[Connection.src] disconnect() > Did disconnect!"},
        PrefixCase{"LineWithoutFile", {false, false, false, false, true, true}, kPath, "Viewer",
                   "[135] disconnect() > Did disconnect!"},
        PrefixCase{"PathWithoutSlash", {false, false, false, true, true, false}, "Connection.src", "Viewer",
                   "[Connection.src:135]  > Did disconnect!"},
        PrefixCase{"PathEndingInSlash", {false, false, false, true, true, false}, "/src/app/", "Viewer",
                   "[:135]  > Did disconnect!"},
        PrefixCase{"PathEndingInSlashWithoutLine", {false, false, false, true, false, false}, "/src/app/", "Viewer",
                   "[]  > Did disconnect!"},
        PrefixCase{"EmptyPath", {false, false, false, true, true, false}, "", "Viewer", "[:135]  > Did disconnect!"},
        PrefixCase{"RelativePath", {false, false, false, true, true, false}, "app/Connection.src", "Viewer",
                   "[Connection.src:135]  > Did disconnect!"}),
    [](const ::testing::TestParamInfo<PrefixCase>& info) { return std::string(info.param.name); });
// clang-format on

struct FilterCase {
    const char* name;
    // False must suppress output whatever the filter holds.
    bool enable;
    // nullopt means no filter; an empty vector is a filter that drops every level.
    std::optional<std::vector<Level>> showLevels;
    Level level;
    bool written;
};
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class LoggerFilterTest : public LoggerTest, public ::testing::WithParamInterface<FilterCase> {};

// A line is written only when enabled and either no filter is set or the filter lists the level.
// writes() must give the same answer as the output. None passes with no filter, but allLevels()
// does not list it, so that filter drops it.
TEST_P(LoggerFilterTest, WritesOnlyWhenEnabledAndTheLevelIsChosen) {
    const FilterCase& c = GetParam();
    logger_.setEnable(c.enable);
    logger_.setShowLevels(c.showLevels);

    logDisconnect(c.level);

    EXPECT_EQ(logger_.writes(c.level), c.written);
    if (c.written) {
        // description(level) supplies the bracketed level name, e.g. "[Error]".
        EXPECT_EQ(out_.str(), std::string(kStamp) + " [" + std::string(description(c.level)) +
                                  "] [Viewer] [Connection.src:135] disconnect() > Did disconnect!\n");
    } else {
        EXPECT_EQ(out_.str(), "");
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Levels, LoggerFilterTest,
    ::testing::Values(FilterCase{"NoFilterWritesVerbose", true, std::nullopt, Level::Verbose, true},
                      FilterCase{"NoFilterWritesNone", true, std::nullopt, Level::None, true},
                      FilterCase{"EmptyFilterDropsError", true, std::vector<Level>{}, Level::Error, false},
                      FilterCase{"ErrorFilterWritesError", true, std::vector<Level>{Level::Error}, Level::Error, true},
                      FilterCase{"ErrorFilterDropsWarning", true, std::vector<Level>{Level::Error}, Level::Warning,
                                 false},
                      FilterCase{"ErrorFilterDropsSevere", true, std::vector<Level>{Level::Error}, Level::Severe,
                                 false},
                      FilterCase{"AllLevelsDropNone", true, allLevels(), Level::None, false},
                      FilterCase{"AllLevelsWriteSevere", true, allLevels(), Level::Severe, true},
                      FilterCase{"NoneFilterWritesNone", true, std::vector<Level>{Level::None}, Level::None, true},
                      FilterCase{"DisabledNoFilter", false, std::nullopt, Level::Severe, false},
                      FilterCase{"DisabledDespiteMatchingFilter", false, std::vector<Level>{Level::Error},
                                 Level::Error, false},
                      FilterCase{"DisabledAtNone", false, std::nullopt, Level::None, false}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(LoggerTest, StartsWithEverySwitchOnAndNoFilter) {
    // A new logger, not the fixture's, so none of SetUp's settings apply except the bundle name,
    // which is shared.
    QVSDKLogger fresh;
    EXPECT_TRUE(fresh.enable());
    EXPECT_TRUE(fresh.showDate());
    EXPECT_TRUE(fresh.showLevel());
    EXPECT_TRUE(fresh.showBundleName());
    EXPECT_TRUE(fresh.showFileName());
    EXPECT_TRUE(fresh.showLineNubmer());
    EXPECT_TRUE(fresh.showFunctionName());
    // showLevels() converts to false when no filter is set.
    EXPECT_FALSE(fresh.showLevels());
    ASSERT_TRUE(fresh.dateFormatter());

    std::ostringstream out;
    fresh.setOutput(&out);
    fresh.logln({"x"}, Level::Info, "/a/F.src", "f()", 7);
    // The default formatter gives a date, a time and three digits of milliseconds; the bundle is
    // still "Viewer" from SetUp.
    EXPECT_TRUE(std::regex_match(out.str(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[Info\] \[Viewer\] )"
                                                       R"(\[F\.src:7\] f\(\) > x\n)")))
        << out.str();
}

// After showInDebug and showInRelease, the arguments go date, level, bundle, file, line, function,
// then the level filter, as the expectations below show. Only showInDebug decides enable.
TEST_F(LoggerTest, SetupStoresEverySwitchAndShowInDebugDecidesEnable) {
    logger_.setup(/*showInDebug=*/false, /*showInRelease=*/true, false, true, false, true, false, true,
                  std::vector<Level>{Level::Info});
    EXPECT_FALSE(logger_.enable());
    EXPECT_FALSE(logger_.showDate());
    EXPECT_TRUE(logger_.showLevel());
    EXPECT_FALSE(logger_.showBundleName());
    EXPECT_TRUE(logger_.showFileName());
    EXPECT_FALSE(logger_.showLineNubmer());
    EXPECT_TRUE(logger_.showFunctionName());
    EXPECT_EQ(logger_.showLevels(), std::vector<Level>{Level::Info});
    logDisconnect(Level::Info);
    EXPECT_EQ(out_.str(), "") << "showInRelease must not switch the logger on";

    logger_.setup(true, false, true, false, true, false, true, false, std::vector<Level>{Level::Info});
    EXPECT_TRUE(logger_.enable());
    logDisconnect(Level::Info);
    // The second setup turns on date, bundle and line only, so the line is the stamp, "[Viewer]",
    // "[135]", then two spaces before " > ".
    EXPECT_EQ(out_.str(), std::string(kStamp) + " [Viewer] [135]  > Did disconnect!\n");
}

TEST_F(LoggerTest, SetupWithoutLevelsRemovesAnEarlierFilter) {
    logger_.showOnlyLevels({Level::Error});
    logDisconnect(Level::Warning);
    EXPECT_EQ(out_.str(), "");

    // Passing nullopt clears the filter set by showOnlyLevels, so the Warning line is written
    // again.
    logger_.setup(true, true, true, true, true, true, true, true, std::nullopt);
    EXPECT_FALSE(logger_.showLevels());
    logDisconnect(Level::Warning);
    EXPECT_EQ(takeLines().size(), 1u);
}

TEST_F(LoggerTest, ReplacingTheDateFormatterChangesTheNextTimeStamp) {
    logger_.setShowLevel(false);
    logger_.setShowBundleName(false);
    logger_.setShowFileName(false);
    logger_.setShowLineNubmer(false);
    logger_.setShowFunctionName(false);
    // Everything but the date is off, so each line shows only what the formatter currently
    // returns.
    logDisconnect();
    logger_.setDateFormatter([](auto) { return std::string("T2"); });
    logDisconnect();
    const auto fixed = std::chrono::system_clock::time_point(std::chrono::milliseconds(1517389502123));
    // The default formatter is compared against DateFormatter::format on a fixed time and writes
    // no line.
    logger_.setDateFormatter(QVSDKLogger::defaultDateFormatter());
    EXPECT_EQ(logger_.dateFormatter()(fixed), DateFormatter::format(fixed));
    // An empty formatter gives an empty time stamp instead of failing the caller.
    logger_.setDateFormatter(nullptr);
    // The date piece is still written, empty, so this line starts with its following space.
    logDisconnect();

    EXPECT_EQ(takeLines(), (std::vector<std::string>{std::string(kStamp) + "  > Did disconnect!",
                                                     "T2  > Did disconnect!", "  > Did disconnect!"}));
}

// The bundle name is read for each line, so renaming between two calls changes only the second
// line.
TEST_F(LoggerTest, ReadsTheApplicationNameAfreshForEveryLine) {
    logger_.setShowDate(false);
    logDisconnect();
    Bundle::main().setName("Other");
    logDisconnect();
    const auto lines = takeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("[Warning] [Viewer] ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("[Warning] [Other] ", 0), 0u) << lines[1];
}

TEST_F(LoggerTest, LevelOperationsWriteTheListOfValuesWithTheCallersPosition) {
    logger_.setShowDate(false);
    logger_.setShowBundleName(false);
    logger_.setShowFunctionName(false);

    // The calls follow on consecutive lines, and the expectations count on that; inserting a line
    // between them shifts every expected number after it.
    const int line = __LINE__ + 1;
    logger_.warning("Did disconnect!");
    logger_.info("set state: ", 4);
    logger_.verbose("a");
    logger_.debug("b");
    logger_.error("c");
    logger_.severe("d");
    // With no values, the message is the empty list "[]".
    logger_.info();

    // The file is written by its base name only.
    const std::string at = "QVSDKLoggerTest.cpp:";
    EXPECT_EQ(takeLines(), (std::vector<std::string>{
                               "[Warning] [" + at + std::to_string(line) + "]  > [\"Did disconnect!\"]",
                               "[Info] [" + at + std::to_string(line + 1) + "]  > [\"set state: \", 4]",
                               "[Verbose] [" + at + std::to_string(line + 2) + "]  > [\"a\"]",
                               "[Debug] [" + at + std::to_string(line + 3) + "]  > [\"b\"]",
                               "[Error] [" + at + std::to_string(line + 4) + "]  > [\"c\"]",
                               "[Severe] [" + at + std::to_string(line + 5) + "]  > [\"d\"]",
                               "[Info] [" + at + std::to_string(line + 6) + "]  > []",
                           }));
}

TEST_F(LoggerTest, LevelOperationsNameTheCallingFunction) {
    // Only enable, level and function are on. The function of a gtest test body is TestBody().
    logger_.setup(true, true, false, false, false, false, false, true, std::nullopt);
    logger_.info("x");
    const std::string written = out_.str();
    // Checks that the suffix sits at the very end of the output, i.e. on the last line written.
    EXPECT_EQ(written.find("TestBody() > [\"x\"]\n"), written.size() - std::string("TestBody() > [\"x\"]\n").size())
        << written;
}

// functionNameOf drops the return type, qualifiers and parameters and appends "()". For a lambda
// it keeps the enclosing function, here connect(), and a bare "f" becomes "f()".
TEST(QVSDKLoggerFunctionNameTest, KeepsOnlyTheBareName) {
    const std::pair<const char*, const char*> cases[] = {
        {"void qvsdk::QVSDKConnection::disconnect()", "disconnect()"},
        {"void qvsdk::QVSDKConnection::setConnectionState(qvsdk::QVSDKConnectionState)", "setConnectionState()"},
        {"std::shared_ptr<qvsdk::QVSDKRequest> qvsdk::QVSDKConnection::getAlarm(const std::string&, "
         "qvsdk::QVSDKSuccessHandler, qvsdk::QVSDKFailureHandler)",
         "getAlarm()"},
        {"qvsdk::QVSDKConnection::connect(qvsdk::QVSDKSuccessHandler, qvsdk::QVSDKFailureHandler)::<lambda(const "
         "std::shared_ptr<qvsdk::QVSDKResponse>&)>",
         "connect()"},
        {"int main()", "main()"},
        {"f", "f()"},
    };
    for (const auto& [signature, name] : cases) {
        EXPECT_EQ(QVSDKLogger::functionNameOf(signature), name) << signature;
    }
}

/// Records what reaches logln instead of writing it.
class RecordingLogger : public QVSDKLogger {
public:
    // Overrides the virtual logln and records its arguments, building the message from every item
    // rather than only the last.
    void logln(std::initializer_list<LogValue> items, Level level, std::string_view file, std::string_view functionName,
               std::uint_least32_t line) override {
        std::string message;
        for (const LogValue& item : items) {
            item.appendAsMessageTo(message);
        }
        // itemCount shows how many items the level operation passed in one call.
        calls.push_back({level, std::string(file), std::string(functionName), line, items.size(), message});
    }
    struct Call {
        Level level;
        std::string file, functionName;
        std::uint_least32_t line;
        std::size_t itemCount;
        std::string message;
    };
    std::vector<Call> calls;
};

TEST(QVSDKLoggerTest, LevelOperationsGoThroughLoglnWithOneItem) {
    RecordingLogger logger;
    // Taken one line before the call, hence the expected line is here.line() + 1.
    const auto here = std::source_location::current();
    logger.error("failed: ", std::optional<int>(), 2.5);
    ASSERT_EQ(logger.calls.size(), 1u);
    const auto& call = logger.calls[0];
    EXPECT_EQ(call.level, Level::Error);
    EXPECT_EQ(call.file, here.file_name());
    EXPECT_EQ(call.functionName, QVSDKLogger::functionNameOf(here.function_name()));
    EXPECT_EQ(call.line, here.line() + 1);
    EXPECT_EQ(call.itemCount, 1u);
    // All values of a level operation form one item rendered as a list; an empty optional appears
    // as nil.
    EXPECT_EQ(call.message, "[\"failed: \", nil, 2.5]");
}

TEST(QVSDKLoggerTest, DerivedLoglnHearsLevelOperationsTheSettingsWouldDrop) {
    // The level operations skip a dropped message early only for a logger whose logln is its own.
    RecordingLogger logger;
    // Even disabled and with the function switched off, the call reaches the override with the
    // function name filled in, since those settings act in the base logln.
    logger.setEnable(false);
    logger.setShowFunctionName(false);
    logger.info("dropped by the settings");
    ASSERT_EQ(logger.calls.size(), 1u);
    EXPECT_EQ(logger.calls[0].level, Level::Info);
    EXPECT_EQ(logger.calls[0].functionName, "TestBody()");
}

TEST_F(LoggerTest, LoglnWritesOnlyTheLastItemAndNothingForNoItems) {
    logger_.setup(true, true, false, false, false, false, false, false, std::nullopt);
    // Of several items only the last, 12, is written. No items give an empty message, and a direct
    // item is written unquoted and unescaped.
    logger_.logln({"first", 12}, Level::Debug, "f", "g", 1);
    logger_.logln({}, Level::Debug, "f", "g", 1);
    logger_.logln({"a \"quoted\"\ttext"}, Level::Debug, "f", "g", 1);
    EXPECT_EQ(takeLines(), (std::vector<std::string>{" > 12", " > ", " > a \"quoted\"\ttext"}));
}

TEST_F(LoggerTest, LoglnDefaultsToDebugAndTheCallSite) {
    // Here the level, file, line and function pieces are on and date and bundle are off, so the
    // line starts "[Debug] [QVSDKLoggerTest.cpp:".
    logger_.setup(true, true, false, true, false, true, true, true, std::nullopt);
    const int line = __LINE__ + 1;
    logger_.logln({"x"});
    // The function by its bare name, as every line gives it.
    const std::string function = QVSDKLogger::functionNameOf(std::source_location::current().function_name());
    EXPECT_EQ(out_.str(), "[Debug] [QVSDKLoggerTest.cpp:" + std::to_string(line) + "] " + function + " > x\n");
    EXPECT_EQ(function, "TestBody()");
}

// Rendering of values among the caller's values.

struct Described {
    // Rendered through its debugDescription member.
    int id;
    std::string debugDescription() const { return "<Described " + std::to_string(id) + ">"; }
};
struct FreeDescribed {};
// A free debugDescription overload is found for this type.
std::string debugDescription(const FreeDescribed&) { return "<free>"; }
// A scoped enum without a description renders as its underlying number, e.g. Plain::four gives
// "4".
enum class Plain { zero, one, two, three, four };

template <typename T>
std::string rendered(const T& value) {
    std::string out;
    appendLogValue(out, value);
    return out;
}

// Holds embedded NUL bytes, so the string is built from sizeof - 1 to keep them and drop only the
// terminator.
constexpr char kControls[] = "nul\0bell\a esc\x1b del\x7f";

TEST(LogValueTest, RendersTextsQuotedWithEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"line\nfeed\rreturn\ttab", R"("line\nfeed\rreturn\ttab")"},
        {std::string(kControls, sizeof kControls - 1), R"("nul\u{0}bell\u{7} esc\u{1B} del\u{7F}")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(rendered(text), expected);
        // A string_view must render exactly as the std::string holding the same text.
        EXPECT_EQ(rendered(std::string_view(text)), expected);
    }
}

TEST(LogValueTest, RendersEveryKindOfValue) {
    const char* nullText = nullptr;
    const char unterminated[3] = {'a', 'b', 'c'};
    const nlohmann::json tree = {{"Name", "Connect"}, {"Params", {1, 2}}};
    EXPECT_EQ(rendered("literal"), "\"literal\"");
    EXPECT_EQ(rendered(unterminated), "\"abc\"");
    EXPECT_EQ(rendered(nullText), "nil");
    EXPECT_EQ(rendered('q'), "\"q\"");
    EXPECT_EQ(rendered(4), "4");
    EXPECT_EQ(rendered(-12), "-12");
    EXPECT_EQ(rendered(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(rendered(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(rendered(std::uint8_t{200}), "200");
    EXPECT_EQ(rendered(std::int8_t{-5}), "-5");
    EXPECT_EQ(rendered(true), "true");
    EXPECT_EQ(rendered(false), "false");
    EXPECT_EQ(rendered(0.66), "0.66");
    EXPECT_EQ(rendered(30.0), "30.0");
    EXPECT_EQ(rendered(0.1f), "0.1");
    EXPECT_EQ(rendered(1e300), "1e+300");
    EXPECT_EQ(rendered(tree), R"({"Name":"Connect","Params":[1,2]})");
    EXPECT_EQ(rendered(QVSDKError("QVSDKRequestDefaultError", -1, "failed")),
              "Error Domain=QVSDKRequestDefaultError Code=-1 \"failed\"");
    EXPECT_EQ(rendered(std::optional<std::string>("x")), "\"x\"");
    EXPECT_EQ(rendered(std::optional<int>()), "nil");
    EXPECT_EQ(rendered(std::optional<nlohmann::json>(nlohmann::json::object())), "{}");
    EXPECT_EQ(rendered(Level::Warning), "Warning");
    EXPECT_EQ(rendered(Plain::four), "4");
    EXPECT_EQ(rendered(Described{7}), "<Described 7>");
    EXPECT_EQ(rendered(FreeDescribed{}), "<free>");
}

TEST(LogValueTest, ReplyTreeWithInvalidUtf8StillRenders) {
    const nlohmann::json tree = {{"ErrorString", std::string("bad \xff byte")}};
    std::string out;
    // A byte that is not valid UTF-8 is replaced in the output instead of making the dump throw.
    EXPECT_NO_THROW(appendLogValue(out, tree));
    EXPECT_EQ(out, "{\"ErrorString\":\"bad \xEF\xBF\xBD byte\"}");
}

TEST(LevelTest, IsMadeOnlyFromTheValuesZeroToSix) {
    const std::vector<std::pair<std::int64_t, std::optional<Level>>> cases = {
        {-1, std::nullopt},  {0, Level::Verbose},        {1, Level::Debug},  {2, Level::Info},
        {3, Level::Warning}, {4, Level::Error},          {5, Level::Severe}, {6, Level::None},
        {7, std::nullopt},   {4294967298, std::nullopt},  // would be Info if cut to 32 bits
    };
    // levelFromRawValue accepts only 0 to 6 of a 64-bit value and gives nullopt for anything else.
    for (const auto& [raw, level] : cases) {
        EXPECT_EQ(levelFromRawValue(raw), level) << raw;
    }
}

TEST(LevelTest, NamesAndTheListOfAllLevels) {
    // allLevels() leaves out None and returns the same object on every call.
    EXPECT_EQ(allLevels(), (std::vector<Level>{Level::Verbose, Level::Debug, Level::Info, Level::Warning, Level::Error,
                                               Level::Severe}));
    EXPECT_EQ(&allLevels(), &allLevels());
    const std::vector<std::string_view> names = {"Verbose", "Debug", "Info", "Warning", "Error", "Severe", "None"};
    for (int raw = 0; raw <= 6; ++raw) {
        EXPECT_EQ(description(*levelFromRawValue(raw)), names[static_cast<std::size_t>(raw)]);
    }
}

// The shared logger.

TEST(SharedLoggerTest, IsOneLoggerMadeOnceEvenWhenThreadsRaceToItsFirstUse) {
    std::vector<QVSDKLogger*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Eight threads make their first call to log.instance() together; each stores the address
        // it got.
        threads.emplace_back([&seen, i] { seen[i] = &log.instance(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (QVSDKLogger* logger : seen) {
        // All eight must hold the one address the main thread also sees.
        EXPECT_EQ(logger, &log.instance());
    }
}

TEST(SharedLoggerTest, ForwardsToTheSharedInstance) {
    std::ostringstream out;
    log.setOutput(&out);
    // Only enable and level are on, so each line is "[Level]" followed by two spaces and " > ".
    log.setup(true, true, false, true, false, false, false, false, std::nullopt);
    log.info("set state: ", 4);
    log.showOnlyLevels({Level::Error});
    // Dropped by the Error-only filter, so only "kept" follows the first line.
    log.info("dropped");
    log.error("kept");
    // Restores every switch, clears the filter and detaches the stream, so later tests see the
    // shared logger without this test's settings.
    log.setup(true, true, true, true, true, true, true, true, std::nullopt);
    log.setOutput(nullptr);

    EXPECT_EQ(out.str(), "[Info]  > [\"set state: \", 4]\n[Error]  > [\"kept\"]\n");
}

}  // namespace
}  // namespace qvsdk
