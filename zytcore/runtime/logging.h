// The log: one logger for each functional area, five levels, one shared configuration. Any thread.
//
// Loggers and configuration are constant-initialised and have no destructors, so they work from before `main` until
// the last thread has ended.
#pragma once

#include "zytcore/runtime/relaxed.h"
#include "zytcore/runtime/sync.h"

#include <zyt/logging.h>
#include <zyt/zyt.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

/// ZYT_LOG(cnlog.Error, "text " << value). Evaluates nothing while the line is off, and never changes `errno`.
#define ZYT_LOG(dispatcher, ...) ZYT_LOG_LINE(dispatcher, stream() << __VA_ARGS__)

/// ZYT_LOGF(cnlog.Note, "%d", n): the same with a printf format.
#define ZYT_LOGF(dispatcher, ...) ZYT_LOG_LINE(dispatcher, form(__VA_ARGS__))

#define ZYT_LOG_LINE(dispatcher, ...)                                                                                  \
    do {                                                                                                               \
        using namespace ::zyt_logging;                                                                                 \
        if ((dispatcher).enabled()) [[unlikely]]                                                                       \
            (dispatcher)().setloc(__FILE__, __LINE__, __func__).__VA_ARGS__;                                           \
    } while (false)

namespace zyt_logging {

/// The bit of an area, which must be 0 to 63, in a set of areas.
constexpr uint64_t areaBit(LogFA area)
{
    return uint64_t{1} << area;
}

struct LogConfig {
    /// Held while a line goes out and while any field is changed. The innermost lock of the whole library.
    zyt::sync::Mutex mutex;

    // Read without the mutex.
    zyt::Relaxed<uint64_t> enabledAreas; ///< Bit n is area n.
    zyt::Relaxed<int> maxLevel;
    zyt::Relaxed<int> flags; ///< LOGFLAG_ bits.

    // Lines go to the handler if there is one, else to the stream if there is one.
    std::ostream* stream = nullptr;
    LogHandler* handler = nullptr;
    void* handlerOpaque = nullptr;
};

/// The lines of one area at one level.
class LogDispatcher {
public:
    class Proxy;

    constexpr LogDispatcher(LogFA area, LogLevel::type level, std::string_view mark, const char* name,
                            LogConfig& config)
        : area_(area), level_(level), config_(&config)
    {
        auto end = std::copy(mark.begin(), mark.end(), prefix_.begin());
        const std::string_view shown = name ? name : "";
        if (!shown.empty() && mark.size() + 1 + shown.size() < prefix_.size()) {
            *end++ = ':';
            std::copy(shown.begin(), shown.end(), end);
        }
    }

    bool enabled() const { return config_->maxLevel >= level_ && (config_->enabledAreas & areaBit(area_)) != 0; }

    /// Starts a line, which goes out when the proxy is destroyed.
    Proxy operator()() const;

    /// Writes time, thread name, level mark and logger name as the flags allow, and then ": ".
    void CreateLogLinePrefix(std::ostream& out) const;
    /// Puts out a line that already has its prefix and its end.
    void SendLogLine(const char* file, int line, const std::string& area, const std::string& message) const;

    /// Puts out one whole line. The caller has tested `enabled`.
    template <typename... Args>
    void PrintLogLine(const char* file, int line, const std::string& area, const Args&... args) const
    {
        std::ostringstream text;
        CreateLogLinePrefix(text);
        (text << ... << args) << lineEnd(config_->flags);
        SendLogLine(file, line, area, text.str());
    }

private:
    static const char* lineEnd(int flags) { return (flags & LOGFLAG_NO_EOL) != 0 ? "" : "\n"; }

    LogFA area_;
    LogLevel::type level_;
    LogConfig* config_;
    std::array<char, 32> prefix_{}; ///< Zero-terminated.
};

/// One line being built. If it was off when it started, nothing done to it has any effect.
class LogDispatcher::Proxy {
public:
    explicit Proxy(const LogDispatcher& dispatcher);
    ~Proxy();
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    /// Names the statement for the handler. The texts must outlive the proxy.
    Proxy& setloc(const char* file, int line, const char* function);

    std::ostream& stream() { return text_; }

    template <typename T>
    Proxy& operator<<(const T& value)
    {
        if (enabled_)
            text_ << value;
        return *this;
    }

    /// Appends at most 511 characters of printf output, less a final newline.
    [[gnu::format(printf, 2, 3)]] Proxy& form(const char* format, ...);
    [[gnu::format(printf, 2, 0)]] Proxy& vform(const char* format, va_list arguments);

    /// Shortens a compiler's function signature to the class and the method.
    static std::string ExtractName(std::string signature);

private:
    const LogDispatcher& dispatcher_;
    int savedErrno_;
    bool enabled_;
    int flags_;
    const char* file_ = "";
    int line_ = 0;
    const char* function_ = "";
    std::ostringstream text_;
};

struct Logger {
    constexpr Logger(LogFA fa, LogConfig& config, const char* name = nullptr)
        : area(fa), Debug(fa, LogLevel::debug, " D", name, config), Note(fa, LogLevel::note, ".N", name, config),
          Warn(fa, LogLevel::warning, "!W", name, config), Error(fa, LogLevel::error, "*E", name, config),
          Fatal(fa, LogLevel::fatal, "!!FATAL!!", name, config)
    {}

    LogFA area;
    LogDispatcher Debug;
    LogDispatcher Note;
    LogDispatcher Warn;
    LogDispatcher Error;
    LogDispatcher Fatal;
};

} // namespace zyt_logging

/// At first: the areas of `logger_fa_all`, warnings and worse, to standard error.
extern ZYT_API zyt_logging::LogConfig zyt_logger_config;

namespace zyt_logging {

inline constexpr Logger gglog{LOGFA_GENERAL, zyt_logger_config, "ZYT.gg"};
inline constexpr Logger smlog{LOGFA_SOCKMGMT, zyt_logger_config, "ZYT.sm"};
inline constexpr Logger cnlog{LOGFA_CONN, zyt_logger_config, "ZYT.cn"};
inline constexpr Logger xtlog{LOGFA_XTIMER, zyt_logger_config, "ZYT.xt"};
inline constexpr Logger tslog{LOGFA_TSBPD, zyt_logger_config, "ZYT.ts"};
inline constexpr Logger rslog{LOGFA_RSRC, zyt_logger_config, "ZYT.rs"};
inline constexpr Logger cclog{LOGFA_CONGEST, zyt_logger_config, "ZYT.cc"};
inline constexpr Logger pflog{LOGFA_PFILTER, zyt_logger_config, "ZYT.pf"};
inline constexpr Logger aclog{LOGFA_API_CTRL, zyt_logger_config, "ZYT.ac"};
inline constexpr Logger qclog{LOGFA_QUE_CTRL, zyt_logger_config, "ZYT.qc"};
inline constexpr Logger eilog{LOGFA_EPOLL_UPD, zyt_logger_config, "ZYT.ei"};
inline constexpr Logger arlog{LOGFA_API_RECV, zyt_logger_config, "ZYT.ar"};
inline constexpr Logger brlog{LOGFA_BUF_RECV, zyt_logger_config, "ZYT.br"};
inline constexpr Logger qrlog{LOGFA_QUE_RECV, zyt_logger_config, "ZYT.qr"};
inline constexpr Logger krlog{LOGFA_CHN_RECV, zyt_logger_config, "ZYT.kr"};
inline constexpr Logger grlog{LOGFA_GRP_RECV, zyt_logger_config, "ZYT.gr"};
inline constexpr Logger aslog{LOGFA_API_SEND, zyt_logger_config, "ZYT.as"};
inline constexpr Logger bslog{LOGFA_BUF_SEND, zyt_logger_config, "ZYT.bs"};
inline constexpr Logger qslog{LOGFA_QUE_SEND, zyt_logger_config, "ZYT.qs"};
inline constexpr Logger kslog{LOGFA_CHN_SEND, zyt_logger_config, "ZYT.ks"};
inline constexpr Logger gslog{LOGFA_GRP_SEND, zyt_logger_config, "ZYT.gs"};
inline constexpr Logger inlog{LOGFA_INTERNAL, zyt_logger_config, "ZYT.in"};
inline constexpr Logger qmlog{LOGFA_QUE_MGMT, zyt_logger_config, "ZYT.qm"};
inline constexpr Logger kmlog{LOGFA_CHN_MGMT, zyt_logger_config, "ZYT.km"};
inline constexpr Logger gmlog{LOGFA_GRP_MGMT, zyt_logger_config, "ZYT.gm"};
inline constexpr Logger ealog{LOGFA_EPOLL_API, zyt_logger_config, "ZYT.ea"};

/// The areas that have a logger in the library.
struct AllFaOn {
    constexpr AllFaOn()
    {
        for (const Logger* logger :
             {&gglog, &smlog, &cnlog, &xtlog, &tslog, &rslog, &cclog, &pflog, &aclog, &qclog, &eilog, &arlog, &brlog,
              &qrlog, &krlog, &grlog, &aslog, &bslog, &qslog, &kslog, &gslog, &inlog, &qmlog, &kmlog, &gmlog, &ealog})
            areas |= areaBit(logger->area);
    }

    uint64_t areas = 0;
};

inline constexpr AllFaOn logger_fa_all;

} // namespace zyt_logging
