/*
 * Tests the limiter that thins console output written within its scope. Lines are grouped into
 * kinds by their format and their text arguments, while numbers are ignored. Each kind shows its
 * first kBurst lines, and the rest are reported as one count line per window. Limited drives a
 * limiter from a clock the test moves by hand. The tests that use a limiter without that clock
 * rely on the main run loop to send counts out by themselves. Pending counts also go out on flush
 * or when the limiter is destroyed, and nothing more is written once it has ended.
 */
#include "qvsdk/platform/detail/ConsoleLimiter.h"

#include "qvsdk/platform/RunLoop.h"

#include "support/ConsoleCapture.h"
#include "support/MainLoop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvsdk {
namespace {

using detail::ConsoleLimiter;
using namespace std::chrono_literals;

/// A limiter on a clock the test moves.
struct Limited {
    // This is declared before limiter, so it exists when the limiter is built and is destroyed
    // only after it.
    std::chrono::steady_clock::time_point now{};
    // The clock reads now through this, so each `limited.now += ...` moves the limiter's time
    // directly.
    ConsoleLimiter limiter{[this] { return now; }};

    /// Writes `count` lines "<text> <i>" in the limiter's scope.
    void write(const char* text, int count) {
        // Only console lines written while a Scope is alive pass through the limiter; this one
        // ends with the function.
        ConsoleLimiter::Scope scope(limiter);
        for (int i = 0; i < count; ++i) {
            // Every line shares the format "%s %d" and the same text, so all of them are one kind
            // whatever i is.
            console("%s %d", text, i);
        }
    }

    /// Writes them from a task of the main loop, as a connection's socket events do.
    void writeOnLoop(const char* text, int count) {
        bool written = false;
        // The task uses text, count and written by reference; waitUntil keeps this frame waiting
        // until the task has set written.
        RunLoop::main().post([&] {
            write(text, count);
            written = true;
        });
        // An ASSERT inside a void member returns from writeOnLoop only; the calling test goes on.
        ASSERT_TRUE(test::waitUntil([&] { return written; }));
    }
};

// Builds the expected lines "<text> from" up to, but not including, "<text> to", in the form that
// write prints them.
std::vector<std::string> numbered(const std::string& text, int from, int to) {
    std::vector<std::string> lines;
    for (int i = from; i < to; ++i) {
        lines.push_back(text + " " + std::to_string(i));
    }
    return lines;
}

/// The count of the lines `Limited::write` wrote with `text`.
std::string countLine(const std::string& text, std::size_t count) {
    // The count names the kind by its format with the text filled in and "%d" left as written.
    return std::to_string(count) + " more lines like \"" + text + " %d\" were not shown";
}

TEST(ConsoleLimiterTest, ShowsTheFirstLinesThenACountOncePerWindow) {
    test::ConsoleCapture captured;
    Limited limited;
    // With 25 lines, the first kBurst are shown and the rest counted; the count of 15 below holds
    // only if kBurst is 10.
    limited.write("flood", 25);
    EXPECT_EQ(captured.lines(), numbered("flood", 0, ConsoleLimiter::kBurst));

    // Lines that keep coming: one count per window, no new burst.
    captured.clear();
    // One window later, the first line of the new window sends out the previous window's count of
    // 15, and these 7 lines are counted, not shown.
    limited.now += ConsoleLimiter::kWindow;
    limited.write("flood", 7);
    EXPECT_EQ(captured.lines(), (std::vector<std::string>{countLine("flood", 15)}));
    captured.clear();
    limited.now += ConsoleLimiter::kWindow;
    // The 7 lines of the last window are reported now, and this single line is counted in turn.
    limited.write("flood", 1);
    EXPECT_EQ(captured.lines(), (std::vector<std::string>{countLine("flood", 7)}));

    // A whole window without a line ends the flood: what is left is counted, then lines show again.
    captured.clear();
    // Two windows on, the window after the last line passed without one. The next line first
    // reports the 1 still counted and then shows again, starting a new burst.
    limited.now += 2 * ConsoleLimiter::kWindow;
    limited.write("flood", 2);
    EXPECT_EQ(captured.lines(), (std::vector<std::string>{countLine("flood", 1), "flood 0", "flood 1"}));
}

TEST(ConsoleLimiterTest, KindsAreLimitedApartSoThatAFloodHidesNoOtherLine) {
    test::ConsoleCapture captured;
    Limited limited;
    {
        ConsoleLimiter::Scope scope(limited.limiter);
        for (int i = 0; i < 50; ++i) {
            // With no arguments every line is the same kind, so after kBurst of them the rest are
            // hidden.
            console("noise");
        }
        // A different format is a kind of its own, so it shows while noise is being limited.
        console("Stream end");
    }
    std::vector<std::string> expected(ConsoleLimiter::kBurst, "noise");
    expected.push_back("Stream end");
    EXPECT_EQ(captured.lines(), expected);
}

TEST(ConsoleLimiterTest, OnlyLinesWrittenInItsScopeAreLimitedAndCountsGoOutAtTheEnd) {
    test::ConsoleCapture captured;
    {
        Limited limited;
        // These 12 lines show kBurst and leave 2 counted in limited.
        limited.write("limited", 12);
        for (int i = 0; i < 12; ++i) {
            // Written outside any Scope, these lines are never limited, so all 12 show.
            console("free %d", i);
        }
        EXPECT_EQ(captured.lines().size(), ConsoleLimiter::kBurst + 12);
        // An inner scope of another limiter judges on its own; the outer one applies again after it.
        Limited inner;
        {
            // While this outer scope is open, inner's own scope takes over for "inner 0". Once
            // that scope ends, "limited 12" is judged by limited again and becomes its third
            // hidden line.
            ConsoleLimiter::Scope outer(limited.limiter);
            inner.write("inner", 1);
            console("%s %d", "limited", 12);
        }
        // The last shown line is inner's, because "limited 12" was hidden.
        EXPECT_EQ(captured.lines().back(), "inner 0");
        captured.clear();
    }
    // Leaving the block destroys inner and then limited. Limited writes its 3 hidden lines
    // ("limited 10", "11" and "12") as one count; inner has nothing to count.
    EXPECT_EQ(captured.lines(), (std::vector<std::string>{countLine("limited", 3)}));
}

TEST(ConsoleLimiterTest, TheTextsOfALineMakeItsKindItsNumbersDoNot) {
    // This text is exactly kMaxKeyLength characters, so a character added after it falls outside
    // the part that decides the kind.
    static const std::string longText(ConsoleLimiter::kMaxKeyLength, 'x');
    // This array has no terminating zero, so only a precision may bound how far it is read.
    static const char notTerminated[3] = {'a', 'b', 'c'};
    struct Case {
        const char* name;
        std::function<void()> first;   // written until its kind is limited
        std::function<void()> second;  // shown only when of another kind
        bool sameKind;
    };
    const Case cases[] = {
        {"another number", [] { console("Correct video ID in broken video stream found %lu bytes away!", 36ul); },
         [] { console("Correct video ID in broken video stream found %lu bytes away!", 72ul); }, true},
        {"another text", [] { console("Error parsing header: %s for video: %s", "HTTP/1.0 404 Not Found", "V"); },
         [] { console("Error parsing header: %s for video: %s", "HTTP/1.0 503 Service Unavailable", "V"); }, false},
        {"another later text", [] { console("Error parsing header: %s for video: %s", "HTTP/1.0 404 Not Found", "V"); },
         [] { console("Error parsing header: %s for video: %s", "HTTP/1.0 404 Not Found", "W"); }, false},
        {"another format", [] { console("Stream error in %s stream: %s", "input", "reset"); },
         [] { console("Stream error in %s stream, %s", "input", "reset"); }, false},
        // Every argument before the text is stepped over by its own type, or the text would be misread.
        {"other numbers of every length",
         [] {
             // Between this call and the next, every number, the character and the pointer differ,
             // and only the final text is shared. The second call must therefore land in the same
             // kind.
             console("%hhd %hd %d %ld %lld %jd %zd %td %hhu %u %lu %llu %zu %x %o %f %Lf %e %g %a %c %p %% %s",
                     static_cast<signed char>(1), static_cast<short>(2), 3, 4l, 5ll, std::intmax_t{6},
                     std::ptrdiff_t{7}, std::ptrdiff_t{8}, static_cast<unsigned char>(9), 10u, 11ul, 12ull,
                     std::size_t{13}, 14u, 15u, 16.0, 17.0L, 18.0, 19.0, 20.0, 'a', static_cast<void*>(nullptr),
                     "text");
         },
         [] {
             console("%hhd %hd %d %ld %lld %jd %zd %td %hhu %u %lu %llu %zu %x %o %f %Lf %e %g %a %c %p %% %s",
                     static_cast<signed char>(-1), static_cast<short>(-2), -3, -4l, -5ll, std::intmax_t{-6},
                     std::ptrdiff_t{-7}, std::ptrdiff_t{-8}, static_cast<unsigned char>(255), ~0u, ~0ul, ~0ull,
                     ~std::size_t{0}, 1u, 2u, -1.5, -2.5L, 3e300, -4e-300, 0.25, 'z',
                     static_cast<const void*>(&longText), "text");
         },
         true},
        {"the same numbers with another text after them",
         [] { console("%Lf %zu %c %s", 1.0L, std::size_t{2}, 'c', "text"); },
         [] { console("%Lf %zu %c %s", 1.0L, std::size_t{2}, 'c', "other"); }, false},
        {"other flags, widths and precisions given as '*'",
         [] { console("%-+#*.*f|%0*d|% d|%s", 12, 3, 1.0, 5, 1, 2, "text"); },
         [] { console("%-+#*.*f|%0*d|% d|%s", 20, 1, 2.0, -9, 3, 4, "text"); }, true},
        {"another text after widths given as '*'", [] { console("%*d %s", 5, 1, "a"); },
         [] { console("%*d %s", 5, 1, "b"); }, false},
        {"a difference past the precision", [] { console("%.3s", "abcdef"); }, [] { console("%.3s", "abcxyz"); }, true},
        {"a difference within a precision given as '*'", [] { console("%.*s", 3, "abcdef"); },
         [] { console("%.*s", 4, "abcdef"); }, false},
        {"a text without its end, read as far as its precision", [] { console("%.3s", notTerminated); },
         [] { console("%.3s", "abc"); }, true},
        {"a literal percent before a text", [] { console("100%% %s", "a"); }, [] { console("100%% %s", "b"); }, false},
        {"a difference past the key's length", [] { console("%s", (longText + "1").c_str()); },
         [] { console("%s", (longText + "2").c_str()); }, true},
        {"a difference within the key's length", [] { console("%s", ("1" + longText).c_str()); },
         [] { console("%s", ("2" + longText).c_str()); }, false},
    };
    // Each case gets a fresh capture and a fresh limiter, so kinds from one case never reach the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ConsoleCapture captured;
        Limited limited;
        ConsoleLimiter::Scope scope(limited.limiter);
        // There are kBurst + 1 writes: kBurst are shown and one is hidden, so the kind is already
        // limited when second runs.
        for (std::size_t i = 0; i <= ConsoleLimiter::kBurst; ++i) {
            c.first();
        }
        c.second();
        // A second line of the same kind is hidden too, leaving kBurst lines; a line of another
        // kind adds one.
        EXPECT_EQ(captured.lines().size(), ConsoleLimiter::kBurst + (c.sameKind ? 0 : 1));
    }
}

TEST(ConsoleLimiterTest, ANewStatusShowsAndTheCountOfTheOldOneGoesOutByItselfAtTheEndOfItsWindow) {
    test::ConsoleCapture captured;
    // This limiter has no test clock, so its window runs in real time and only the main loop can
    // send the count.
    ConsoleLimiter limiter;
    const char* const format = "Error parsing header: %s for video: %s method: %s";
    RunLoop::main().post([&] {
        ConsoleLimiter::Scope scope(limiter);
        for (int i = 0; i < 15; ++i) {
            console(format, "HTTP/1.0 404 Not Found", "V", "Push");
        }
        // Another status text is another kind, so this line shows at once although the 404 kind is
        // limited.
        console(format, "HTTP/1.0 503 Service Unavailable", "V", "Push");
    });
    const std::string notFound = "Error parsing header: HTTP/1.0 404 Not Found for video: V method: Push";
    // The 5 is 15 written minus kBurst shown; the count quotes the line with its texts filled in.
    const std::string count = "5 more lines like \"" + notFound + "\" were not shown";
    // No further line, no flush: the loop alone brings the count.
    ASSERT_TRUE(test::waitUntil([&] { return captured.lines().size() == ConsoleLimiter::kBurst + 2; }))
        << testing::PrintToString(captured.lines());
    std::vector<std::string> expected(ConsoleLimiter::kBurst, notFound);
    expected.push_back("Error parsing header: HTTP/1.0 503 Service Unavailable for video: V method: Push");
    // The count comes last: it goes out when the window ends, after the 503 line has already
    // shown.
    expected.push_back(count);
    EXPECT_EQ(captured.lines(), expected);
}

TEST(ConsoleLimiterTest, AFloodThatGoesOnAfterACountFromTheLoopStaysCountedUntilAWindowPassesWithoutIt) {
    test::ConsoleCapture captured;
    Limited limited;
    // Of these 12 lines, kBurst are shown and 2 are counted, so a count is now due from the loop.
    limited.writeOnLoop("flood", 12);
    limited.now += ConsoleLimiter::kWindow;  // as the count goes out
    ASSERT_TRUE(test::waitUntil([&] { return captured.lines().size() == ConsoleLimiter::kBurst + 1; }));
    EXPECT_EQ(captured.lines().back(), countLine("flood", 2));

    // Within a window after the count: still counted, and counted again by the loop.
    captured.clear();
    // Half a window after the count the flood is still on, so all 3 new lines are counted and none
    // is shown.
    limited.now += ConsoleLimiter::kWindow / 2;
    limited.writeOnLoop("flood", 3);
    EXPECT_TRUE(captured.lines().empty());
    // The loop sends this second count too, without any further line being written.
    ASSERT_TRUE(test::waitUntil([&] { return !captured.lines().empty(); }));
    EXPECT_EQ(captured.lines(), (std::vector<std::string>{countLine("flood", 3)}));

    captured.clear();
    // A full window with no line since the last writes ends the flood, so the next line shows as
    // the start of a new burst.
    limited.now += ConsoleLimiter::kWindow;
    limited.writeOnLoop("flood", 1);
    EXPECT_EQ(captured.lines(), (std::vector<std::string>{"flood 0"}));
}

TEST(ConsoleLimiterTest, ACountDueAfterTheLimiterEndedNeverComes) {
    test::ConsoleCapture captured;
    // The limiter is held in a unique_ptr, so the test can end it while its count would still be
    // due on the loop.
    auto limiter = std::make_unique<ConsoleLimiter>();
    RunLoop::main().post([&] {
        ConsoleLimiter::Scope scope(*limiter);
        for (int i = 0; i < 12; ++i) {
            console("flood %d", i);
        }
    });
    ASSERT_TRUE(test::waitUntil([&] { return captured.lines().size() == ConsoleLimiter::kBurst; }));
    // Destroying the limiter writes its pending count (12 - kBurst = 2) at once, before the loop
    // runs again.
    limiter.reset();
    ASSERT_EQ(captured.lines().size(), ConsoleLimiter::kBurst + 1);
    EXPECT_EQ(captured.lines().back(), "2 more lines like \"flood %d\" were not shown");

    // Past the end of the limiter's window nothing more is written, nor read from the ended limiter.
    bool past = false;
    // This timer runs for one window on the same loop, and the returned handle is held in sentinel
    // meanwhile. Once the timer has fired, the ended limiter's count would have been due, yet no
    // line is added.
    const auto sentinel = RunLoop::main().scheduleTimer(ConsoleLimiter::kWindow, false, [&] { past = true; });
    ASSERT_TRUE(test::waitUntil([&] { return past; }));
    EXPECT_EQ(captured.lines().size(), ConsoleLimiter::kBurst + 1);
}

TEST(ConsoleLimiterTest, EndlessNewTextsAreKeptAsAFewKindsAndStillLimited) {
    test::ConsoleCapture captured;
    Limited limited;
    constexpr std::size_t kTexts = 1000;
    std::vector<std::string> statuses;
    for (std::size_t i = 0; i < kTexts; ++i) {
        statuses.push_back("HTTP/1.0 " + std::to_string(i));
    }
    {
        ConsoleLimiter::Scope scope(limited.limiter);
        for (const std::string& status : statuses) {
            // Each line is 1us later than the one before, so all 1000 texts fall within one
            // window.
            limited.now += 1us;
            console("Error parsing header: %s", status.c_str());
        }
        // Another format still finds a kind of its own.
        limited.now += 1us;
        console("Stream end");
    }
    // One kind per text while there is room, then one for every further text of the format.
    std::vector<std::string> expected;
    // The first kMaxKinds texts each get a kind and show. Later texts share one kind for the
    // format, which shows kBurst lines and hides the rest.
    for (std::size_t i = 0; i < ConsoleLimiter::kMaxKinds + ConsoleLimiter::kBurst; ++i) {
        expected.push_back("Error parsing header: " + statuses[i]);
    }
    expected.push_back("Stream end");
    EXPECT_EQ(captured.lines(), expected);
    captured.clear();
    // Flush writes the count at once, without waiting for the window. The shared kind keeps no
    // text, so the count quotes the format with "%s" left in it.
    limited.limiter.flush();
    EXPECT_EQ(captured.lines(),
              (std::vector<std::string>{std::to_string(kTexts - ConsoleLimiter::kMaxKinds - ConsoleLimiter::kBurst) +
                                        " more lines like \"Error parsing header: %s\" were not shown"}));

    // Kinds without a line in a whole window make room for new texts again.
    captured.clear();
    // After a whole window without lines every kind is idle, so the fresh text finds room for a
    // kind of its own and shows.
    limited.now += ConsoleLimiter::kWindow;
    {
        ConsoleLimiter::Scope scope(limited.limiter);
        console("Error parsing header: %s", "HTTP/1.0 fresh");
    }
    EXPECT_EQ(captured.lines(), (std::vector<std::string>{"Error parsing header: HTTP/1.0 fresh"}));
}

}  // namespace
}  // namespace qvsdk
