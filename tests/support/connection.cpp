/*
 * Builds a connected pair of sockets with a relay between them. The first socket is opened before
 * the relay, which needs its address, and the caller then connects to the relay. In a rendezvous
 * that first socket becomes the accepted end.
 */
#include "tests/support/connection.h"

#include <future>
#include <stdexcept>

namespace zyt::test {

namespace {

Socket endOf(const Plan& plan, const Options& own)
{
    // In order of precedence, the lowest first: `own` is set last.
    return Socket(plan.mode, Options{{ZYTO_RENDEZVOUSMODE, plan.rendezvous}} + plan.both + own);
}

Address open(const Socket& target, const Plan& plan)
{
    const Address local = Address::loopback(plan.family);
    return plan.rendezvous ? target.bind(local) : target.listen(local);
}

} // namespace

Connection::Connection(const Plan& plan)
    : listener(endOf(plan, plan.accepted)), relay(open(listener, plan), plan.faults, plan.tap),
      caller(endOf(plan, plan.caller))
{
    if (plan.rendezvous) {
        accepted = std::move(listener);
        caller.bind(Address::loopback(plan.family));
        // Each side waits for the other, so the two connects must run at the same time.
        auto other = std::async(std::launch::async, [&] { return accepted.connect(relay.back()); });
        callerError = caller.connect(relay.front(), plan.isn);
        acceptedError = other.get();
    } else {
        callerError = caller.connect(relay.front(), plan.isn);
        // After a failed connect, accept could wait for a connection that never comes.
        if (callerError == 0)
            accepted = listener.accept();
    }
    if (const int error = std::max(callerError, acceptedError); error != 0 && !plan.mayFail)
        throw std::runtime_error(std::string("connect: ") + zyt_strerror(error, 0) + ": " +
                                 zyt_rejectreason_str(zyt_getrejectreason(callerError ? caller : accepted)));
}

std::pair<Bytes, Bytes> Connection::exchange(const Bytes& forward, const Bytes& backward) const
{
    // Runs beside the forward transfer, so that data flows both ways at once.
    auto back = std::async(std::launch::async, [&] { return transferBack(backward); });
    Bytes forth = transfer(forward);
    return {std::move(forth), back.get()};
}

} // namespace zyt::test
