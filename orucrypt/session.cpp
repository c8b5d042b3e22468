// Creating, cloning and closing sessions.
#include "orucrypt/session.h"

#include <new>

using namespace orucrypt;

namespace {

// Encryption has to be asked for in either direction. The secret's lower bound depends on its
// type: with a key length of 32, a KEK of 16 bytes is refused, while a passphrase of 1 byte
// passes.
bool isValid(const OruCrypt_Config& config)
{
    const OruCrypt_Secret& secret = config.secret;
    const size_t shortestSecret = secret.type == ORUCRYPT_SECRET_KEK ? config.keyLength : 1;
    return (config.flags & ORUCRYPT_CFG_ENCRYPT) != 0 && isKeyLength(config.keyLength) &&
           secret.length >= shortestSecret && secret.length <= ORUCRYPT_SECRET_MAX_SIZE && config.provider &&
           config.maxPayload != 0;
}

// Rebuilds a configuration from the key in use, or from the even slot before there is one. Without
// a configured key length, the size of the key itself counts. The announce period is not carried
// over, so it comes out as 0.
OruCrypt_Config configOf(const ocrypt_Session_str& session)
{
    const ocrypt_KeyCtx& context = session.activeOrEven();
    return {
        .flags = ORUCRYPT_CFG_ENCRYPT | (context.transmit ? ORUCRYPT_CFG_TRANSMIT : 0),
        .secret = context.secret,
        .provider = session.provider,
        .keyLength = context.configuredKeyLength != 0 ? context.configuredKeyLength : context.key.size(),
        .maxPayload = session.maxPayload,
        .transport = ORUCRYPT_TRANSPORT_ZYT,
        .announcePeriodMs = 0,
        .refreshRate = session.refreshRate,
        .preAnnounce = session.preAnnounce,
    };
}

OruCrypt_Handle makeReceiver(const OruCrypt_Config& config)
{
    auto session = OruCrypt_AllocSession(config, false);
    if (!session)
        return nullptr;
    for (ocrypt_KeyCtx& context : session->contexts) {
        if (ocryptCtx_Rx_Init(*session, context, &config) < 0)
            return nullptr;
    }
    return session;
}

/// The first key is that of `keySource`, or a new one if that is null.
OruCrypt_Handle makeSender(const OruCrypt_Config& config, const ocrypt_Session_str* keySource)
{
    auto session = OruCrypt_AllocSession(config, true);
    if (!session)
        return nullptr;
    for (ocrypt_KeyCtx& context : session->contexts) {
        if (ocryptCtx_Tx_Init(*session, context, config) < 0)
            return nullptr;
    }
    // The odd context stays initialised but without a key until a rotation fills it.
    ocrypt_KeyCtx& first = session->even();
    if ((keySource ? ocryptCtx_Tx_CloneKey(*session, first, *keySource) : ocryptCtx_Tx_Rekey(*session, first)) < 0)
        return nullptr;
    // The first key skips the announce-then-switch steps of a rotation, so its flags, its status
    // and `active` are set by hand, once the key is there.
    first.announce = true;
    first.sendNow = true;
    first.status = ocrypt_KeyCtx::Status::Active;
    session->active = &first;
    return session;
}

int deliver(OruCrypt_Handle session, OruCrypt_Handle& out)
{
    // Overwrites `out` on failure too: a caller that passes an old handle is left with null, not
    // with the old session.
    out = std::move(session);
    return out ? ORUCRYPT_OK : ORUCRYPT_ERROR;
}

} // namespace

OruCrypt_Handle OruCrypt_AllocSession(const OruCrypt_Config& config, bool transmit)
try {
    if (config.transport != ORUCRYPT_TRANSPORT_ZYT)
        return nullptr;

    OruCrypt_Handle session(std::make_unique<ocrypt_Session_str>().release());
    session->contexts[0].parity = KEY_EVEN;
    session->contexts[1].parity = KEY_ODD;
    for (ocrypt_KeyCtx& context : session->contexts)
        context.transmit = transmit;

    session->transport = ocryptMsg_ZYT_MsgInfo();
    session->encapsulation = ENCAPSULATION_ZYT;
    session->maxPayload = config.maxPayload;
    session->inputBuffer.resize(roundUpToBlock(config.maxPayload));

    // The previous key has to be forgotten before the next one is due, as they share a slot.
    session->refreshRate = config.refreshRate;
    // With a refresh rate of 1000 and a pre-announce of 600, this gives min(600, 999 / 2) = 499.
    // The max keeps a rate of 0 from wrapping round in the unsigned subtraction; the result is
    // then 0.
    session->preAnnounce = std::min(config.preAnnounce, (std::max(config.refreshRate, 1U) - 1) / 2);
    session->announcePeriod = std::chrono::milliseconds(config.announcePeriodMs);

    session->provider = config.provider;
    session->state = config.provider->createState(config.provider, config.maxPayload);
    // A conditional expression is not moved from implicitly, hence the std::move.
    return session->state ? std::move(session) : nullptr;
} catch (const std::bad_alloc&) {
    return nullptr;
}

int OruCrypt_Create(const OruCrypt_Config& config, OruCrypt_Handle& out)
{
    if (!isValid(config))
        return deliver(nullptr, out);
    return deliver(config.flags & ORUCRYPT_CFG_TRANSMIT ? makeSender(config, nullptr) : makeReceiver(config), out);
}

int OruCrypt_Clone(const ocrypt_Session_str* source, OruCrypt_CryptoDir direction, OruCrypt_Handle& out)
{
    // The requested direction picks the maker, whatever transmit flag configOf copied. A receiver
    // can be cloned from a source that has no key yet; a sender cannot, as it starts with the
    // source's key.
    if (source && direction == ORUCRYPT_DIR_RECEIVE)
        return deliver(makeReceiver(configOf(*source)), out);
    if (source && source->activeOrEven().hasKey())
        return deliver(makeSender(configOf(*source), source), out);
    return deliver(nullptr, out);
}

int OruCrypt_ExtractConfig(const ocrypt_Session_str* session, OruCrypt_Config& out)
{
    // Unlike Create and Clone, a failure here leaves `out` untouched.
    if (!session || !session->activeOrEven().hasKey())
        return ORUCRYPT_ERROR;
    out = configOf(*session);
    // A passphrase is handed out, a KEK is wiped first. The type reads passphrase in both cases.
    if (out.secret.type == ORUCRYPT_SECRET_KEK)
        out.secret.wipe();
    out.secret.type = ORUCRYPT_SECRET_PASSPHRASE;
    return ORUCRYPT_OK;
}

int OruCrypt_Close(ocrypt_Session_str* session)
{
    if (!session)
        return ORUCRYPT_ERROR;
    // Frees the session at the end of the scope, after the provider has destroyed its state
    // through it. The state can be null if the provider failed to create one.
    const std::unique_ptr<ocrypt_Session_str> released(session);
    if (session->state && session->provider->destroyState)
        session->provider->destroyState(session->state);
    return ORUCRYPT_OK;
}
