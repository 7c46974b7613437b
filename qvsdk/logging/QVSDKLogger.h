#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/logging/Level.h"
#include "qvsdk/logging/LocatedLogValue.h"
#include "qvsdk/logging/LogValue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvsdk {

/// The system's diagnostic log: writes each message that passes its switches and level filter as one
/// line on standard output, behind a prefix of time stamp, level, application name, source file and
/// line, and function name, each piece switched on and off by itself:
///
///     2018-01-31 09:15:02.123 [Warning] [Viewer] [Connection.cpp:135] disconnect() > ["Did disconnect!"]
///
/// The logger keeps nothing but its settings; they are read afresh for every message. It takes no
/// lock: change the settings on the thread that logs.
class QVSDK_EXPORT QVSDKLogger {
public:
    /// Turns a point in time into the text of a line's time stamp.
    using DateFormatterFunction = std::function<std::string(std::chrono::system_clock::time_point)>;
    /// A list of levels, for the level filter.
    using Levels = std::vector<Level>;

    /// A logger with every switch on, no level filter and the default date formatter.
    QVSDKLogger();
    virtual ~QVSDKLogger();
    QVSDKLogger(const QVSDKLogger&) = delete;
    QVSDKLogger& operator=(const QVSDKLogger&) = delete;

    /// A new logger, as the constructor makes it.
    static std::shared_ptr<QVSDKLogger> create();

    /// A new formatter writing "yyyy-MM-dd HH:mm:ss.SSS" in the current time zone.
    static DateFormatterFunction defaultDateFormatter();

    /** @{ */
    /// Master switch: when off, every message is dropped.
    virtual bool enable() const;
    virtual void setEnable(bool enable);
    /** @} */
    /** @{ */
    /// Starts the line with the current time and a blank.
    virtual bool showDate() const;
    virtual void setShowDate(bool showDate);
    /** @} */
    /** @{ */
    /// Shows "[" level "] ".
    virtual bool showLevel() const;
    virtual void setShowLevel(bool showLevel);
    /** @} */
    /** @{ */
    /// Shows "[" application name "] " (nothing when the application has no name).
    virtual bool showBundleName() const;
    virtual void setShowBundleName(bool showBundleName);
    /** @} */
    /** @{ */
    /// Shows "[" source file name "] ", with ":" and the line number before the "]" when
    /// `showLineNubmer` is on.
    virtual bool showFileName() const;
    virtual void setShowFileName(bool showFileName);
    /** @} */
    /** @{ */
    /// Shows the line number; on its own as "[" line "] " when `showFileName` is off.
    virtual bool showLineNubmer() const;
    virtual void setShowLineNubmer(bool showLineNubmer);
    /** @} */
    /** @{ */
    /// Appends the calling function's name.
    virtual bool showFunctionName() const;
    virtual void setShowFunctionName(bool showFunctionName);
    /** @} */
    /** @{ */
    /// Level filter: when present, only messages whose level is in the list are written.
    virtual const std::optional<Levels>& showLevels() const;
    virtual void setShowLevels(std::optional<Levels> showLevels);
    /** @} */
    /** @{ */
    /// Makes the time stamp; replacing it changes the time stamp of the next line.
    virtual const DateFormatterFunction& dateFormatter() const;
    virtual void setDateFormatter(DateFormatterFunction dateFormatter);
    /** @} */

    /// Sets all switches at once: `enable` takes `showInDebug`; `showInRelease` has no effect;
    /// an absent `showLevels` removes the level filter.
    virtual void setup(bool showInDebug, bool showInRelease, bool showDate, bool showLevel, bool showBundleName,
                       bool showFileName, bool showLineNubmer, bool showFunctionName, std::optional<Levels> showLevels);

    /// Writes only messages whose level is in `levels` from now on.
    virtual void showOnlyLevels(Levels levels);

    /// True when a message at `level` would be written: the logger is on and the level passes the
    /// filter. Lets a caller skip building a message that would be dropped.
    bool writes(Level level) const;

    /// Writes one line whose message is the last of `items` (a text bare, any other value by its
    /// rendering; nothing when there are no items), unless the logger is off or the level is filtered
    /// out. The function name is written exactly as passed.
    virtual void logln(std::initializer_list<LogValue> items, Level level, std::string_view file,
                       std::string_view functionName, std::uint_least32_t line);
    /// The same from the call site `where`: its file and line, and its function by the bare name that
    /// every line gives ("disconnect()").
    void logln(std::initializer_list<LogValue> items, Level level = Level::Debug,
               const std::source_location& where = std::source_location::current());

    /** @{ */
    /// The level operations: each logs the list of all its values, written "[" values "]", at its
    /// level through `logln`. The call site's file, function and line are taken automatically.
    template <typename... Values>
    void verbose(const LocatedLogValue& first, const Values&... rest) {
        logValues(Level::Verbose, first, rest...);
    }
    void verbose(const std::source_location& where = std::source_location::current()) {
        logList(Level::Verbose, {}, where);
    }
    template <typename... Values>
    void debug(const LocatedLogValue& first, const Values&... rest) {
        logValues(Level::Debug, first, rest...);
    }
    void debug(const std::source_location& where = std::source_location::current()) {
        logList(Level::Debug, {}, where);
    }
    template <typename... Values>
    void info(const LocatedLogValue& first, const Values&... rest) {
        logValues(Level::Info, first, rest...);
    }
    void info(const std::source_location& where = std::source_location::current()) { logList(Level::Info, {}, where); }
    template <typename... Values>
    void warning(const LocatedLogValue& first, const Values&... rest) {
        logValues(Level::Warning, first, rest...);
    }
    void warning(const std::source_location& where = std::source_location::current()) {
        logList(Level::Warning, {}, where);
    }
    template <typename... Values>
    void error(const LocatedLogValue& first, const Values&... rest) {
        logValues(Level::Error, first, rest...);
    }
    void error(const std::source_location& where = std::source_location::current()) {
        logList(Level::Error, {}, where);
    }
    template <typename... Values>
    void severe(const LocatedLogValue& first, const Values&... rest) {
        logValues(Level::Severe, first, rest...);
    }
    void severe(const std::source_location& where = std::source_location::current()) {
        logList(Level::Severe, {}, where);
    }
    /** @} */

    /// Where lines go: standard output by default; a null stream restores it.
    void setOutput(std::ostream* output);

    /// The bare name of a function, followed by "()", from the signature a source location gives:
    /// "void qvsdk::QVSDKConnection::disconnect()" gives "disconnect()".
    static std::string functionNameOf(std::string_view signature);

private:
    template <typename... Values>
    void logValues(Level level, const LocatedLogValue& first, const Values&... rest) {
        const LogValue values[] = {first.value(), LogValue(rest)...};
        logList(level, values, first.where());
    }
    void logList(Level level, std::span<const LogValue> values, const std::source_location& where);

    bool enable_ = true;
    bool showDate_ = true;
    bool showLevel_ = true;
    bool showBundleName_ = true;
    bool showFileName_ = true;
    bool showLineNubmer_ = true;
    bool showFunctionName_ = true;
    std::optional<Levels> showLevels_;
    DateFormatterFunction dateFormatter_;
    std::ostream* output_ = nullptr;
};

/// The process-wide logger `log`: a handle whose operations go to one QVSDKLogger, made on first use
/// (safe when several threads get there at once) and kept until the process ends. A call such as
/// `log.info("set state: ", 4)` writes a line ending in `> ["set state: ", 4]`.
class QVSDK_EXPORT SharedLogger {
public:
    /// The one process-wide logger.
    QVSDKLogger& instance() const;

    /** @{ */
    /// The operation of the same name of `QVSDKLogger`, on the one process-wide logger.
    static QVSDKLogger::DateFormatterFunction defaultDateFormatter() { return QVSDKLogger::defaultDateFormatter(); }

    bool enable() const { return instance().enable(); }
    void setEnable(bool enable) const { instance().setEnable(enable); }
    bool showDate() const { return instance().showDate(); }
    void setShowDate(bool showDate) const { instance().setShowDate(showDate); }
    bool showLevel() const { return instance().showLevel(); }
    void setShowLevel(bool showLevel) const { instance().setShowLevel(showLevel); }
    bool showBundleName() const { return instance().showBundleName(); }
    void setShowBundleName(bool showBundleName) const { instance().setShowBundleName(showBundleName); }
    bool showFileName() const { return instance().showFileName(); }
    void setShowFileName(bool showFileName) const { instance().setShowFileName(showFileName); }
    bool showLineNubmer() const { return instance().showLineNubmer(); }
    void setShowLineNubmer(bool showLineNubmer) const { instance().setShowLineNubmer(showLineNubmer); }
    bool showFunctionName() const { return instance().showFunctionName(); }
    void setShowFunctionName(bool showFunctionName) const { instance().setShowFunctionName(showFunctionName); }
    const std::optional<QVSDKLogger::Levels>& showLevels() const { return instance().showLevels(); }
    void setShowLevels(std::optional<QVSDKLogger::Levels> showLevels) const {
        instance().setShowLevels(std::move(showLevels));
    }
    const QVSDKLogger::DateFormatterFunction& dateFormatter() const { return instance().dateFormatter(); }
    void setDateFormatter(QVSDKLogger::DateFormatterFunction dateFormatter) const {
        instance().setDateFormatter(std::move(dateFormatter));
    }

    void setup(bool showInDebug, bool showInRelease, bool showDate, bool showLevel, bool showBundleName,
               bool showFileName, bool showLineNubmer, bool showFunctionName,
               std::optional<QVSDKLogger::Levels> showLevels) const {
        instance().setup(showInDebug, showInRelease, showDate, showLevel, showBundleName, showFileName, showLineNubmer,
                         showFunctionName, std::move(showLevels));
    }
    void showOnlyLevels(QVSDKLogger::Levels levels) const { instance().showOnlyLevels(std::move(levels)); }
    bool writes(Level level) const { return instance().writes(level); }

    void logln(std::initializer_list<LogValue> items, Level level, std::string_view file, std::string_view functionName,
               std::uint_least32_t line) const {
        instance().logln(items, level, file, functionName, line);
    }
    void logln(std::initializer_list<LogValue> items, Level level = Level::Debug,
               const std::source_location& where = std::source_location::current()) const {
        instance().logln(items, level, where);
    }

    template <typename... Values>
    void verbose(const LocatedLogValue& first, const Values&... rest) const {
        instance().verbose(first, rest...);
    }
    void verbose(const std::source_location& where = std::source_location::current()) const {
        instance().verbose(where);
    }
    template <typename... Values>
    void debug(const LocatedLogValue& first, const Values&... rest) const {
        instance().debug(first, rest...);
    }
    void debug(const std::source_location& where = std::source_location::current()) const { instance().debug(where); }
    template <typename... Values>
    void info(const LocatedLogValue& first, const Values&... rest) const {
        instance().info(first, rest...);
    }
    void info(const std::source_location& where = std::source_location::current()) const { instance().info(where); }
    template <typename... Values>
    void warning(const LocatedLogValue& first, const Values&... rest) const {
        instance().warning(first, rest...);
    }
    void warning(const std::source_location& where = std::source_location::current()) const {
        instance().warning(where);
    }
    template <typename... Values>
    void error(const LocatedLogValue& first, const Values&... rest) const {
        instance().error(first, rest...);
    }
    void error(const std::source_location& where = std::source_location::current()) const { instance().error(where); }
    template <typename... Values>
    void severe(const LocatedLogValue& first, const Values&... rest) const {
        instance().severe(first, rest...);
    }
    void severe(const std::source_location& where = std::source_location::current()) const { instance().severe(where); }

    void setOutput(std::ostream* output) const { instance().setOutput(output); }
    /** @} */
};

/// The shared logger. Lives in namespace qvsdk, apart from the C library's log().
inline constexpr SharedLogger log{};

}  // namespace qvsdk
