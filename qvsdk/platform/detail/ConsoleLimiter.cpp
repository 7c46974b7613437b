#include "qvsdk/platform/detail/ConsoleLimiter.h"

#include "qvsdk/platform/Console.h"
#include "qvsdk/platform/RunLoop.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qvsdk::detail {

namespace {
thread_local ConsoleLimiter* currentLimiter = nullptr;

/// A %s conversion of a format: where it stands in the format and as much of its text as is kept.
struct TextConversion {
    std::size_t begin;
    std::size_t end;
    std::string_view text;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// The texts of the %s conversions of `format`, read from `args`: as much of them as `budget` bytes
/// hold, each counted with one byte more for the separator of the key. Nothing is formatted: the
/// arguments of the other conversions are only stepped over, their types told by the conversion
/// and its length modifier, with an int taken for a width or precision given as '*'. A format this
/// cannot follow (positional arguments, a conversion it does not know) gives the texts before it.
std::vector<TextConversion> textConversions(const char* format, va_list* args, std::size_t budget) {
    enum class Length { none, hh, h, l, ll, L, j, z, t };
    std::vector<TextConversion> texts;
    const char* p = format;
    while (budget > 0 && (p = std::strchr(p, '%')) != nullptr) {
        const char* const begin = p++;
        if (*p == '%') {
            ++p;
            continue;
        }
        while (*p != '\0' && std::strchr("-+ #0'I", *p) != nullptr) {
            ++p;
        }
        if (*p == '*') {
            ++p;
            if (isDigit(*p)) {
                return texts;  // "*1$": a positional width
            }
            (void)va_arg(*args, int);
        } else {
            while (isDigit(*p)) {
                ++p;
            }
            if (*p == '$') {
                return texts;
            }
        }
        std::size_t precision = SIZE_MAX;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                if (isDigit(*p)) {
                    return texts;
                }
                // A negative precision is taken as none.
                const int given = va_arg(*args, int);
                precision = given < 0 ? SIZE_MAX : static_cast<std::size_t>(given);
            } else {
                precision = 0;
                for (; isDigit(*p); ++p) {
                    precision = std::min<std::size_t>(precision * 10 + static_cast<std::size_t>(*p - '0'), budget);
                }
            }
        }
        Length length = Length::none;
        switch (*p) {
            case 'h':
                length = p[1] == 'h' ? Length::hh : Length::h;
                p += length == Length::hh ? 2 : 1;
                break;
            case 'l':
                length = p[1] == 'l' ? Length::ll : Length::l;
                p += length == Length::ll ? 2 : 1;
                break;
            case 'q':
                length = Length::ll;
                ++p;
                break;
            case 'L':
                length = Length::L;
                ++p;
                break;
            case 'j':
                length = Length::j;
                ++p;
                break;
            case 'z':
            case 'Z':
                length = Length::z;
                ++p;
                break;
            case 't':
                length = Length::t;
                ++p;
                break;
            default:
                break;
        }
        const char conversion = *p;
        if (conversion == '\0') {
            return texts;
        }
        ++p;
        switch (conversion) {
            case 'd':
            case 'i':
                switch (length) {
                    case Length::l:
                        (void)va_arg(*args, long);
                        break;
                    case Length::ll:
                    case Length::L:
                        (void)va_arg(*args, long long);
                        break;
                    case Length::j:
                        (void)va_arg(*args, std::intmax_t);
                        break;
                    case Length::z:
                        (void)va_arg(*args, std::make_signed_t<std::size_t>);
                        break;
                    case Length::t:
                        (void)va_arg(*args, std::ptrdiff_t);
                        break;
                    default:
                        (void)va_arg(*args, int);
                        break;  // char and short arrive as int
                }
                break;
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                switch (length) {
                    case Length::l:
                        (void)va_arg(*args, unsigned long);
                        break;
                    case Length::ll:
                    case Length::L:
                        (void)va_arg(*args, unsigned long long);
                        break;
                    case Length::j:
                        (void)va_arg(*args, std::uintmax_t);
                        break;
                    case Length::z:
                        (void)va_arg(*args, std::size_t);
                        break;
                    case Length::t:
                        (void)va_arg(*args, std::make_unsigned_t<std::ptrdiff_t>);
                        break;
                    default:
                        (void)va_arg(*args, unsigned);
                        break;
                }
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (length == Length::L) {
                    (void)va_arg(*args, long double);
                } else {
                    (void)va_arg(*args, double);
                }
                break;
            case 'c':
                if (length == Length::l) {
                    (void)va_arg(*args, std::wint_t);
                } else {
                    (void)va_arg(*args, int);
                }
                break;
            case 'C':
                (void)va_arg(*args, std::wint_t);
                break;
            case 'S':
                (void)va_arg(*args, const wchar_t*);
                break;
            case 'p':
            case 'n':
                (void)va_arg(*args, void*);
                break;
            case 'm':  // the text of errno: no argument
                break;
            case 's':
                if (length == Length::l) {
                    (void)va_arg(*args, const wchar_t*);
                } else {
                    const char* text = va_arg(*args, const char*);
                    if (text == nullptr) {
                        text = "(null)";
                    }
                    // With a precision the text need not end in a NUL: no byte past it is read.
                    const std::size_t size = ::strnlen(text, std::min(precision, budget - 1));
                    texts.push_back({static_cast<std::size_t>(begin - format), static_cast<std::size_t>(p - format),
                                     std::string_view(text, size)});
                    budget -= size + 1;
                }
                break;
            default:
                return texts;
        }
    }
    return texts;
}
}  // namespace

ConsoleLimiter::ConsoleLimiter(Clock clock) : clock_(std::move(clock)) {}

ConsoleLimiter::~ConsoleLimiter() {
    // Also stops every count timer, which refers to this limiter without holding it.
    flush();
}

void ConsoleLimiter::flush() {
    for (auto& [key, kind] : kinds_) {
        report(kind);
    }
}

ConsoleLimiter::Scope::Scope(ConsoleLimiter& limiter) : previous_(currentLimiter) {
    currentLimiter = &limiter;
}

ConsoleLimiter::Scope::~Scope() {
    currentLimiter = previous_;
}

ConsoleLimiter* ConsoleLimiter::current() {
    return currentLimiter;
}

bool ConsoleLimiter::admit(const char* format, va_list args) {
    if (reporting_) {
        return true;
    }
    const auto now = clock_();
    Kind& kind = kindFor(format, args, now);
    kind.lastLine = now;
    if (now - kind.windowStart >= kWindow) {
        // Lines that keep coming stay counted; a whole window without one ends the flood.
        const bool quiet = kind.counted == 0 || now - kind.windowStart >= 2 * kWindow;
        report(kind);
        kind.windowStart = now;
        if (quiet) {
            kind.shown = 0;
        }
    }
    if (kind.shown < kBurst) {
        ++kind.shown;
        return true;
    }
    if (kind.counted++ == 0) {
        // The count goes out at the end of the window, also when no line of its kind comes after it.
        // A timer on another thread's loop would run the limiter there: without a loop on this
        // thread, the count waits for the next line or the flush.
        RunLoop& loop = RunLoop::current();
        if (loop.isCurrent()) {
            kind.countTimer =
                loop.scheduleTimer(kind.windowStart + kWindow - now, false, [this, &kind] { windowEnded(kind); });
        }
    }
    return false;
}

ConsoleLimiter::Kind& ConsoleLimiter::kindFor(const char* format, va_list args,
                                              std::chrono::steady_clock::time_point now) {
    const std::string_view wholeFormat(format);
    const std::string_view formatKey = wholeFormat.substr(0, kMaxKeyLength);
    va_list copy;
    va_copy(copy, args);
    const std::vector<TextConversion> texts = textConversions(format, &copy, kMaxKeyLength - formatKey.size());
    va_end(copy);
    // The key: the format, then each text after a NUL, which no text holds.
    std::string key(formatKey);
    for (const TextConversion& conversion : texts) {
        key += '\0';
        key += conversion.text;
    }
    if (auto found = kinds_.find(key); found != kinds_.end()) {
        return found->second;
    }
    if (kinds_.size() >= kMaxKinds) {
        dropIdleKinds(now);
    }
    if (kinds_.size() < kMaxKinds) {
        std::string text;
        std::size_t written = 0;
        for (const TextConversion& conversion : texts) {
            text += wholeFormat.substr(written, conversion.begin - written);
            text += conversion.text;
            written = conversion.end;
        }
        text += wholeFormat.substr(written);
        return kinds_.emplace(std::move(key), Kind{std::move(text), now}).first->second;
    }
    // Every kind had a line in its window, as when a peer sends ever new texts: this line's texts are
    // no longer told apart, so that they cannot get past the limit.
    if (auto found = kinds_.find(formatKey); found != kinds_.end()) {
        return found->second;
    }
    dropOldestKind();
    return kinds_.emplace(std::string(formatKey), Kind{std::string(wholeFormat), now}).first->second;
}

void ConsoleLimiter::dropIdleKinds(std::chrono::steady_clock::time_point now) {
    // Without a line in its window and nothing counted, a kind judges its next line as a new one would.
    std::erase_if(kinds_, [&](const Kinds::value_type& entry) {
        return entry.second.counted == 0 && now - entry.second.windowStart >= kWindow;
    });
}

void ConsoleLimiter::dropOldestKind() {
    // A flood keeps its kind: the kind it joins has the newest line.
    const auto oldest = std::min_element(kinds_.begin(), kinds_.end(), [](const auto& a, const auto& b) {
        return a.second.lastLine < b.second.lastLine;
    });
    report(oldest->second);
    kinds_.erase(oldest);
}

void ConsoleLimiter::windowEnded(Kind& kind) {
    report(kind);
    // Lines that keep coming are counted in the next window; a whole window without one ends the flood.
    kind.windowStart = clock_();
}

void ConsoleLimiter::report(Kind& kind) {
    if (kind.countTimer) {
        kind.countTimer->invalidate();
        kind.countTimer.reset();
    }
    if (kind.counted == 0) {
        return;
    }
    // The count is never judged, also when it is written from a timer while another limiter's scope is open.
    Scope own(*this);
    reporting_ = true;
    console("%lu more lines like \"%s\" were not shown", static_cast<unsigned long>(kind.counted), kind.text.c_str());
    reporting_ = false;
    kind.counted = 0;
}

}  // namespace qvsdk::detail
