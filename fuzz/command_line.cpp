// Command lines, and the URIs, socket options and log settings in them. The input: the arguments, one on each line.
#include "apps/support/log_options.h"
#include "apps/support/options.h"
#include "apps/support/secrets.h"
#include "apps/support/socket_options.h"
#include "apps/support/text.h"
#include "fuzz/support/target.h"

#include <iostream>

namespace zyt::fuzz {

namespace {

// Runs both option stages on a socket that is never connected. The names of failed options are
// collected but not judged, since a bad value is an ordinary input here.
void configureSocket(const UriParser& uri)
{
    const ZYTSOCKET socket = zyt_create_socket();
    std::vector<std::string> failures;
    try {
        // A throw from this stage does not skip the second one, and an exception that is no
        // logic_error ends the run as a finding.
        ZytConfigurePre(socket, uri.host(), uri.queryMap(), &failures);
    } catch (const std::logic_error&) {
        require(uri.queryMap().contains("linger"), "only a bad linger time throws");
    }
    ZytConfigurePost(socket, uri.queryMap(), &failures);
    zyt_close(socket);
}

void tryUri(const std::string& text)
{
    // The result is dropped: the call only has to survive any text.
    MaskSecrets(text);
    // The same text is read under both expectations, because the parser takes the expectation as
    // an argument.
    for (const auto expect : {UriParser::READ_AS_FILE, UriParser::READ_AS_HOST}) {
        UriParser uri(text, expect);
        require(uri.portno() >= 0 && uri.portno() <= 65535, "a port is within its range");
        uri.makeUri();
    }
}

} // namespace

void run(Input input)
{
    std::cerr.setstate(std::ios::failbit); // Unknown names are reported there.

    const Bytes bytes = input.take(SIZE_MAX);
    const std::vector<std::string> arguments = Split({bytes.begin(), bytes.end()}, '\n');
    // These pointers lead into the strings of `arguments`, which therefore must stay alive and
    // unchanged while the options are parsed. The first entry takes the place of the program's
    // name.
    std::vector<const char*> argv{"program"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());

    const OptionName level{"ll", "loglevel"};
    const OptionName areas{"lf", "logfa"};
    const OptionName verbose{"v", "verbose"};
    OptionMap given = ProcessOptions(argv.data(), static_cast<int>(argv.size()),
                                     {{&level, ONE_VALUE}, {&areas, MANY_VALUES}, {&verbose, NO_VALUE}});

    ZytParseLogLevel(Option<OutString>(given, "", level));
    // The area list is split into names to enable and names to disable, and both then pass through
    // the one parser.
    std::string enable, disable;
    ParseLogFASpec(given["lf"], enable, disable);
    ZytParseLogFA(enable + disable);

    for (const std::string& text : given[""])
        tryUri(text);
    // One socket for each input, since the library keeps a closed one for a second or two.
    if (!given[""].empty())
        configureSocket(UriParser(given[""].front()));
}

std::vector<Seed> seeds()
{
    std::vector<Seed> all;
    // Line breaks separate the arguments, just as run() splits them, so the first text holds two
    // URIs and a flag.
    for (const char* line :
         {"zyt://:9000?passphrase=0123456789&mode=listener&linger=5\ntcp://localhost:22\n-v",
          "-ll\ndebug\n-lf\n+general\n~conn\nall\n--\nudp://user:password@[::1]:9000/path?a=b&c",
          "-loglevel:4\nzyt://host:1?transtype=file&packetfilter=fec,cols:4&adapter=::1\nfile://con"})
        all.push_back({test::bytesOf(line)});
    // Walking the table gives each option a seed of its own, so a new entry needs no change here.
    // The value is 100 whatever the option's type.
    for (const SocketOption& option : zyt_option_table)
        all.push_back({test::bytesOf("zyt://host:1?" + std::string(option.name) + "=100")});
    return all;
}

} // namespace zyt::fuzz
