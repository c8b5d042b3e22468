// Setting up a key context, and deriving the KEK: the steps that sender and receiver share.
#include "orucrypt/session.h"

using namespace orucrypt;

namespace {

constexpr int PBKDF2_ITERATIONS = 2048;
constexpr size_t PBKDF2_SALT_SIZE = 8;

void initialise(const ocrypt_Session_str& session, ocrypt_KeyCtx& context)
{
    context.status = ocrypt_KeyCtx::Status::Initialised;
    context.mode = ocrypt_KeyCtx::Mode::AesCtr;
    context.transport = session.transport;
}

} // namespace

// A KEK goes into the cipher at once, but a passphrase is only stored, since deriving from it
// takes the salt and key length that ocryptCtx_GenSecret reads from the context. The context is
// written last, so a failure leaves its secret and status as they were.
int ocryptCtx_SetSecret(ocrypt_Session_str& session, ocrypt_KeyCtx& context, const OruCrypt_Secret& secret)
{
    if (secret.type == ORUCRYPT_SECRET_KEK) {
        if (session.provider->kekSetKey(*session.state, context.transmit, secret.view()) < 0)
            return ORUCRYPT_ERROR;
    } else if (secret.type != ORUCRYPT_SECRET_PASSPHRASE) {
        return ORUCRYPT_ERROR;
    }
    context.secret = secret;
    context.status = ocrypt_KeyCtx::Status::SecretSet;
    return ORUCRYPT_OK;
}

// Needs the context's salt and key to be in place already: the KEK is made as long as the stream
// key, 16 bytes for a 16-byte key.
int ocryptCtx_GenSecret(ocrypt_Session_str& session, const ocrypt_KeyCtx& context)
{
    // The minimum keeps `last` within a short salt: 16 bytes yield bytes 8 to 15, 4 bytes yield
    // all four.
    const auto salt = context.salt.view().last(std::min(context.salt.size(), PBKDF2_SALT_SIZE));
    Key kek;
    if (session.provider->kmPbkdf2(*session.state, context.secret.view(), salt, PBKDF2_ITERATIONS,
                                   kek.reset(context.key.size())) < 0 ||
        session.provider->kekSetKey(*session.state, context.transmit, kek.view()) < 0)
        return ORUCRYPT_ERROR;
    // Set only after the cipher has taken the KEK, so it does not describe a derivation that
    // failed.
    session.kekSource = {context.salt, context.key.size()};
    return ORUCRYPT_OK;
}

int ocryptCtx_Tx_Init(ocrypt_Session_str& session, ocrypt_KeyCtx& context, const OruCrypt_Config& config)
{
    initialise(session, context);
    context.configuredKeyLength = config.keyLength;
    return ocryptCtx_SetSecret(session, context, config.secret);
}

int ocryptCtx_Rx_Init(ocrypt_Session_str& session, ocrypt_KeyCtx& context, const OruCrypt_Config* config)
{
    initialise(session, context);
    if (config)
        return ocryptCtx_SetSecret(session, context, config->secret);
    context.status = ocrypt_KeyCtx::Status::SecretSet;
    return ORUCRYPT_OK;
}
