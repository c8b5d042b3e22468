// The answers to a caller, or to one side of a rendezvous. The input: the side, the settings, then steps.
#include "fuzz/support/link.h"

namespace zyt::fuzz {

void run(Input input)
{
    // The two sides have different cookies, and so different roles in a rendezvous.
    const int side = input.byte() % 2;
    const Settings settings = Settings::read(input);
    if (side == CALLED && settings.has(Settings::Rendezvous))
        Link(std::nullopt, settings).play(input);
    else
        Link(settings, std::nullopt).play(input);
}

std::vector<Seed> seeds()
{
    std::vector<Seed> all;
    const auto record = [&](const Settings& settings, int side) {
        test::append(all.emplace_back().add(side).bytes, recordHandshake(settings, side).bytes);
    };
    for (const Settings& settings : Settings::samples())
        record(settings, CALLER);
    for (const Settings& settings : Settings::samples(Settings::Rendezvous)) {
        record(settings, CALLER);
        record(settings, CALLED);
    }
    return all;
}

} // namespace zyt::fuzz
