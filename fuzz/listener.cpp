// A stranger's datagrams at a listener, and at the socket that it accepts. The input: the settings, then steps.
// The clock is simulated, so the cookie that the seeds carry is always the right one.
#include "fuzz/support/link.h"

namespace zyt::fuzz {

void run(Input input)
{
    Settings settings = Settings::read(input);
    settings.flags &= ~Settings::Rendezvous;
    Link(std::nullopt, settings).play(input);
}

std::vector<Seed> seeds()
{
    std::vector<Seed> all;
    for (const Settings& settings : Settings::samples())
        all.push_back(recordHandshake(settings, CALLED));
    return all;
}

} // namespace zyt::fuzz
