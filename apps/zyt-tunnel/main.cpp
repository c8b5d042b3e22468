// zyt-tunnel: listens on one URI, and relays each connection that it accepts there to a new one to another URI.
// This file is the main thread: the command line, and the loop that accepts, calls and installs.
#include "apps/support/log_options.h"
#include "apps/support/options.h"
#include "apps/support/socket_options.h"
#include "apps/support/verbose.h"
#include "apps/zyt-tunnel/stop_signals.h"
#include "apps/zyt-tunnel/tunnelbox.h"

#include <iostream>

namespace {

constexpr int default_chunk = 4096;

constexpr int STATUS_FAILURE = 1;
constexpr int STATUS_BAD_SCHEME = 255;

/// An accept that fails for want of descriptors fails again at once.
constexpr std::chrono::milliseconds ACCEPT_RETRY_PAUSE{50};

Tunnelbox g_tunnels;
std::unique_ptr<Medium> main_listener;

struct CommandLine {
    std::vector<std::string> uris;
    std::string logLevel;
    std::string logAreas;
    std::string chunk;
    std::string verbose;
};

CommandLine readCommandLine(int argc, char** argv)
{
    // "skipflush" needs no entry: it is accepted and ignored, like any other name.
    const OptionName logLevel{"ll", "loglevel"};
    const OptionName logAreas{"lf", "logfa"};
    const OptionName chunk{"c", "chunk"};
    const OptionName verbose{"v", "verbose"};
    OptionMap given = ProcessOptions(argv, argc, {{&logLevel, ONE_VALUE}, {&logAreas, ONE_VALUE}, {&chunk, ONE_VALUE}});
    return {.uris = given[""],
            .logLevel = Option<OutString>(given, "error", logLevel),
            .logAreas = Option<OutString>(given, "", logAreas),
            .chunk = Option<OutString>(given, "", chunk),
            .verbose = Option<OutString>(given, "no", verbose)};
}

void setUpOutput(const CommandLine& command)
{
    zyt::setloglevel(ZytParseLogLevel(command.logLevel));

    std::set<std::string> otherNames;
    if (!command.logAreas.empty())
        zyt::resetlogfa(ZytParseLogFA(command.logAreas, &otherNames));
    if (command.logAreas.empty() || otherNames.contains("app"))
        zyt::addlogfa(zyt_logging::LOGFA_APPLOG);

    if (!false_names.contains(command.verbose)) {
        Verbose::on = true;
        Verbose::cverb = &std::cout;
    }
}

size_t parseChunk(const std::string& text)
{
    const long long bytes = text.empty() ? default_chunk : std::strtoll(text.c_str(), nullptr, 10);
    if (bytes <= 0 || bytes > INT32_MAX)
        throw std::invalid_argument("ERROR: chunk size must be a positive number of bytes, not '" + text + "'");
    return static_cast<size_t>(bytes);
}

bool isSupported(const UriParser& uri)
{
    return uri.type() == UriParser::URI_ZYT || uri.type() == UriParser::URI_TCP;
}

int OnINT_StopService(int /*signalNumber*/)
{
    g_tunnels.stop_service();
    // The library would log the accept that this ends as an error.
    zyt::dellogfa(zyt_logging::LOGFA_CONN);
    main_listener->Close(Medium::END_CLEAN);
    return 0;
}

/// Makes a tunnel of the next connection, unless the service stops first.
void relayNextConnection(const std::string& callUri, size_t chunk)
{
    std::unique_ptr<Medium> accepted;
    try {
        Verbose::Log() << "Waiting for connection...";
        accepted = main_listener->Accept();
        Verbose::Log() << "accepted a connection from " << accepted->UriText();
        if (!g_tunnels.service_running())
            return;

        Verbose::Log() << "Connection accepted. Connecting to the relay...";
        std::unique_ptr<Medium> called = Medium::Create(callUri, chunk, Medium::MODE_CALL);
        called->Connect();

        Verbose::Log() << "Connected. Establishing pipe.";
        g_tunnels.install(std::move(accepted), std::move(called));
    } catch (const std::exception&) {
        if (!g_tunnels.service_running())
            return;
        Verbose::Log() << "Connection reported, but failed";
        if (!accepted)
            std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE);
    }
}

void serve(const std::string& listenUri, const std::string& callUri, size_t chunk)
{
    StopSignals::Block();
    g_tunnels.start_cleaner();
    main_listener = Medium::Create(listenUri, chunk, Medium::MODE_LISTEN);

    const StopSignals signals(OnINT_StopService);
    while (g_tunnels.service_running())
        relayNextConnection(callUri, chunk);
    Verbose::Log() << "Service stopped. Exiting.";

    // While a second signal is still heard, for a slow peer can make this last.
    g_tunnels.join_cleaner();
}

int run(int argc, char** argv)
{
    const CommandLine command = readCommandLine(argc, argv);
    if (command.uris.size() < 2) {
        std::cerr << "Usage: " << (argc > 0 ? argv[0] : "zyt-tunnel") << " <listen-uri> <call-uri>\n";
        return STATUS_FAILURE;
    }
    setUpOutput(command);
    const size_t chunk = parseChunk(command.chunk);

    const UriParser listen(command.uris[0]);
    const UriParser call(command.uris[1]);
    if (!isSupported(listen) || !isSupported(call)) {
        std::cerr << "ERROR: only tcp and zyt schemes supported";
        return STATUS_BAD_SCHEME;
    }
    Medium::CheckPort(listen, Medium::MODE_LISTEN);
    Medium::CheckPort(call, Medium::MODE_CALL);

    Verbose::Log() << "LISTEN type=" << listen.proto() << ", CALL type=" << call.proto();
    serve(listen.uri(), call.uri(), chunk);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int status = STATUS_FAILURE;
    try {
        status = run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
    }

    // Here and not at exit, when the library may already be gone.
    g_tunnels.join_cleaner();
    main_listener.reset();
    return status;
}
