/*
 * Turns four bytes of an input into the options of an engine. read takes them in the order in
 * which Settings::seed writes them, so a seed made from a sample gives that sample back. applyTo
 * sets everything but the flags that act elsewhere: Version4 is the link's affair, and NearWrap
 * reaches the engine as the first sequence number when it connects.
 */
#include "fuzz/support/settings.h"

#include "zytcore/core/core.h"

namespace zyt::fuzz {

namespace {

// Indexed by Secret. Aes128 and Aes256 share a passphrase, and only the key length in applyTo
// tells them apart.
constexpr std::array<std::string_view, Settings::SECRETS> PASSPHRASES{"", "the usual passphrase",
                                                                      "the usual passphrase", "another passphrase"};
// Indexed by Filter, so the order must follow the enum.
constexpr std::array<std::string_view, Settings::FILTERS> FILTER_TEXTS{
    "", "fec,cols:3", "fec,cols:3,rows:3,layout:even,arq:always", "fec,cols:4,rows:3,layout:staircase",
    "fec,cols:2,rows:-3,arq:never"};

} // namespace

Settings Settings::read(Input& input)
{
    const auto below = [&](int limit) { return static_cast<uint8_t>(input.byte() % limit); };
    // The braces evaluate from left to right, which fixes the order of the bytes. A first byte of
    // 7 gives 7 % 5 = 2, which is Live.
    return {below(MODES), below(SECRETS), below(FILTERS), input.byte()};
}

std::vector<Settings> Settings::samples(uint8_t flags)
{
    std::vector<Settings> all{
        {Stream, Clear, NoFilter, NearWrap},
        {Stream, Aes128, Rows, SmallPackets | SmallBuffers},
        {Messages, Clear, NoFilter, SmallPackets | Reordering},
        {Messages, Aes256, NoFilter, NearWrap | Lenient},
        {Live, Clear, NoFilter, SmallBuffers},
        {Live, Clear, Matrix, NearWrap},
        {Live, Aes128, Staircase, Reordering},
        {LiveWithoutDrop, Aes256, Columns, SmallPackets},
        {LiveUntimed, Clear, Rows, 0},
        {Stream, Clear, NoFilter, Version4},
        {Live, Aes128, NoFilter, Version4},
        {Live, Aes128, NoFilter, Version4 | Sender},
    };
    for (Settings& settings : all)
        settings.flags |= flags;
    return all;
}

void Settings::applyTo(CUDT& engine) const
{
    const auto set = [&](ZYT_SOCKOPT option, auto value) { engine.setOpt(option, &value, sizeof value); };
    // An empty text leaves the option untouched.
    const auto setText = [&](ZYT_SOCKOPT option, std::string_view text) {
        if (!text.empty())
            engine.setOpt(option, text.data(), static_cast<int>(text.size()));
    };

    set(ZYTO_TRANSTYPE, mode < Live ? ZYT_TRANSTYPE_FILE : ZYT_TRANSTYPE_LIVE);
    set(ZYTO_MESSAGEAPI, mode != Stream);
    set(ZYTO_TSBPDMODE, timed());
    set(ZYTO_TLPKTDROP, mode == Live);
    set(ZYTO_SNDBLOCKING, false);
    set(ZYTO_RCVBLOCKING, false);
    set(ZYTO_LINGERTIME, linger{});

    const int mss = has(SmallPackets) ? 160 : 1500;
    // Small packets with small buffers give 32 * 132 = 4224 bytes, and the largest setting gives
    // 256 * 1472 = 376832.
    const int bufferBytes = (has(SmallBuffers) ? 32 : 256) * (mss - 28);
    set(ZYTO_MSS, mss);
    set(ZYTO_SNDBUF, bufferBytes);
    set(ZYTO_RCVBUF, bufferBytes);
    set(ZYTO_LOSSMAXTTL, has(Reordering) ? 4 : 0);
    set(ZYTO_RENDEZVOUSMODE, has(Rendezvous));
    set(ZYTO_SENDER, has(Sender));
    setText(ZYTO_STREAMID, "a stream");
    setText(ZYTO_PACKETFILTER, FILTER_TEXTS[filter]);

    setText(ZYTO_PASSPHRASE, PASSPHRASES[secret]);
    set(ZYTO_PBKEYLEN, secret == Aes256 ? 32 : 0);
    set(ZYTO_ENFORCEDENCRYPTION, !has(Lenient));
    // A few dozen packets see the keys change.
    set(ZYTO_KMREFRESHRATE, 24);
    set(ZYTO_KMPREANNOUNCE, 6);
}

} // namespace zyt::fuzz
