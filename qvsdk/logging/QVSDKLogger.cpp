/*
 * Builds and writes one log line per message. Each line's text comes from the logger's switches,
 * its level filter, the date formatter and the main bundle's name. The source-location overloads
 * turn a std::source_location into a file, a line and a bare function name, then call the virtual
 * logln that does the writing. Level operations wrap all their values in a LogList, which becomes
 * the single item that logln renders. The line goes to the stream set by setOutput, or to
 * std::cout, and is flushed at once. SharedLogger's logger is allocated on first use and never
 * freed.
 */
#include "qvsdk/logging/QVSDKLogger.h"

#include "qvsdk/logging/LogList.h"
#include "qvsdk/platform/Bundle.h"
#include "qvsdk/platform/detail/DateFormatter.h"

#include <algorithm>
#include <iostream>
#include <typeinfo>

namespace qvsdk {

// The formatter is set here so that dateFormatter() is not empty on a new logger; every switch
// starts from its member initializer.
QVSDKLogger::QVSDKLogger() : dateFormatter_(defaultDateFormatter()) {}

QVSDKLogger::~QVSDKLogger() = default;

std::shared_ptr<QVSDKLogger> QVSDKLogger::create() { return std::make_shared<QVSDKLogger>(); }

QVSDKLogger::DateFormatterFunction QVSDKLogger::defaultDateFormatter() {
    return [](std::chrono::system_clock::time_point time) { return DateFormatter::format(time); };
}

bool QVSDKLogger::enable() const { return enable_; }
void QVSDKLogger::setEnable(bool enable) { enable_ = enable; }
bool QVSDKLogger::showDate() const { return showDate_; }
void QVSDKLogger::setShowDate(bool showDate) { showDate_ = showDate; }
bool QVSDKLogger::showLevel() const { return showLevel_; }
void QVSDKLogger::setShowLevel(bool showLevel) { showLevel_ = showLevel; }
bool QVSDKLogger::showBundleName() const { return showBundleName_; }
void QVSDKLogger::setShowBundleName(bool showBundleName) { showBundleName_ = showBundleName; }
bool QVSDKLogger::showFileName() const { return showFileName_; }
void QVSDKLogger::setShowFileName(bool showFileName) { showFileName_ = showFileName; }
bool QVSDKLogger::showLineNubmer() const { return showLineNubmer_; }
void QVSDKLogger::setShowLineNubmer(bool showLineNubmer) { showLineNubmer_ = showLineNubmer; }
bool QVSDKLogger::showFunctionName() const { return showFunctionName_; }
void QVSDKLogger::setShowFunctionName(bool showFunctionName) { showFunctionName_ = showFunctionName; }
const std::optional<QVSDKLogger::Levels>& QVSDKLogger::showLevels() const { return showLevels_; }
void QVSDKLogger::setShowLevels(std::optional<Levels> showLevels) { showLevels_ = std::move(showLevels); }
const QVSDKLogger::DateFormatterFunction& QVSDKLogger::dateFormatter() const { return dateFormatter_; }
void QVSDKLogger::setDateFormatter(DateFormatterFunction dateFormatter) { dateFormatter_ = std::move(dateFormatter); }

void QVSDKLogger::setup(bool showInDebug, bool /*showInRelease*/, bool showDate, bool showLevel, bool showBundleName,
                        bool showFileName, bool showLineNubmer, bool showFunctionName,
                        std::optional<Levels> showLevels) {
    setEnable(showInDebug);
    setShowDate(showDate);
    setShowLevel(showLevel);
    setShowBundleName(showBundleName);
    setShowFileName(showFileName);
    setShowLineNubmer(showLineNubmer);
    setShowFunctionName(showFunctionName);
    setShowLevels(std::move(showLevels));
}

// An empty list still counts as a filter: writes then finds no level and drops every message.
void QVSDKLogger::showOnlyLevels(Levels levels) { setShowLevels(std::move(levels)); }

void QVSDKLogger::logln(std::initializer_list<LogValue> items, Level level, std::string_view file,
                        std::string_view functionName, std::uint_least32_t line) {
    // Checked first so that a dropped message costs no formatting, clock read or bundle lookup.
    if (!writes(level)) {
        return;
    }

    std::string text;
    if (showDate()) {
        // An empty formatter gives an empty time stamp rather than failing the caller.
        if (const auto& formatter = dateFormatter()) {
            text += formatter(std::chrono::system_clock::now());
        }
        // The blank follows even when the formatter is empty, so such a line starts with a space.
        text += ' ';
    }
    if (showLevel()) {
        text += '[';
        text += description(level);
        text += "] ";
    }
    if (showBundleName()) {
        // Looked up anew for each line; an empty name leaves out the whole bracket.
        const std::string name = Bundle::main().name();
        if (!name.empty()) {
            text += '[';
            text += name;
            text += "] ";
        }
    }
    if (showFileName()) {
        // Only '/' is treated as a separator: "src/net/Connection.cpp" is shown as
        // "Connection.cpp", and a path with no '/' is shown whole.
        const auto slash = file.rfind('/');
        text += '[';
        text += slash == std::string_view::npos ? file : file.substr(slash + 1);
        if (showLineNubmer()) {
            text += ':';
            text += std::to_string(line);
        }
        text += "] ";
    } else if (showLineNubmer()) {
        text += '[';
        text += std::to_string(line);
        text += "] ";
    }
    if (showFunctionName()) {
        // No blank follows the name; " > " supplies it. With the name off, the prefix "] " and " >
        // " leave two blanks in a row.
        text += functionName;
    }
    text += " > ";
    // Only the last item is rendered, as a whole message, so a text is written without quotes.
    // Earlier items are ignored. The level operations pass one LogList, which gives "[...]".
    if (items.size() > 0) {
        std::prev(items.end())->appendAsMessageTo(text);
    }
    text += '\n';

    // A null output_ means standard output. The flush after every line makes each line appear as
    // soon as it is logged.
    std::ostream& out = output_ ? *output_ : std::cout;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
}

bool QVSDKLogger::writes(Level level) const {
    if (!enable()) {
        return false;
    }
    const auto& levels = showLevels();
    // With no filter every level passes; otherwise the level is looked for in the list one entry
    // at a time.
    return !levels || std::find(levels->begin(), levels->end(), level) != levels->end();
}

// Example: "void qvsdk::QVSDKConnection::disconnect()" stops at its first '(' and gives "void
// qvsdk::QVSDKConnection::disconnect". Cutting after the last "::" leaves "disconnect", so the
// result is "disconnect()".
std::string QVSDKLogger::functionNameOf(std::string_view signature) {
    // The parameter list starts at the first "(" outside template arguments; the name is what stands
    // before it, behind the last qualifier and the return type.
    int depth = 0;
    // When no '(' lies outside template arguments, the whole signature is used as the name.
    std::size_t end = signature.size();
    for (std::size_t i = 0; i < signature.size(); ++i) {
        const char c = signature[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>' && depth > 0) {
            --depth;
        } else if (c == '(' && depth == 0) {
            end = i;
            break;
        }
    }
    std::string_view name = signature.substr(0, end);
    if (const auto qualifier = name.rfind("::"); qualifier != std::string_view::npos) {
        name.remove_prefix(qualifier + 2);
    }
    // Removes a return type left in front of a function with no qualifier: "int main" becomes
    // "main".
    if (const auto blank = name.rfind(' '); blank != std::string_view::npos) {
        name.remove_prefix(blank + 1);
    }
    return std::string(name) + "()";
}

void QVSDKLogger::logln(std::initializer_list<LogValue> items, Level level, const std::source_location& where) {
    // typeid on *this gives the dynamic type, so this is true only for a plain QVSDKLogger and
    // false for any derived class.
    const bool ownLogln = typeid(*this) == typeid(QVSDKLogger);
    // A message this logger drops costs no more than the test, and a name it does not show is not
    // worked out; a derived logger's logln sees every message, as it would be called directly.
    if (ownLogln && !writes(level)) {
        return;
    }
    // An empty name is passed when this logger's own logln would not show it anyway.
    const std::string functionName =
        ownLogln && !showFunctionName() ? std::string() : functionNameOf(where.function_name());
    logln(items, level, where.file_name(), functionName, where.line());
}

void QVSDKLogger::logList(Level level, std::span<const LogValue> values, const std::source_location& where) {
    // Both the span and the LogValue referring to the local list are only valid during this call,
    // and logln writes the line before it returns.
    const LogList list{values};
    logln({LogValue(list)}, level, where);
}

// The pointer is not owned: the stream must outlive every line written to it.
void QVSDKLogger::setOutput(std::ostream* output) { output_ = output; }

QVSDKLogger& SharedLogger::instance() const {
    // Made once, safely against simultaneous first use, and never destroyed, so that code running
    // while the process ends can still log.
    static QVSDKLogger* const logger = new QVSDKLogger();
    return *logger;
}

}  // namespace qvsdk
