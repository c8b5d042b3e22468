// The protocol engine: one CUDT for each socket, defined in one file for each concern.
//
// Application threads, the port's sender and receiver threads, the collector and the connection's own delivery thread
// all meet here. The members below are grouped by the lock or the thread that owns them. Locks nest in this order:
//
//   connectionLock_, sendLock_ or recvLock_  ->  ackLock_ or rcvBufferLock_  ->  the poll table, the send list, the log
//
// ackLock_ and rcvBufferLock_ are never held together. No thread waits while it holds a lock that the port's threads
// take, so no call of an application can stop a port.
#pragma once

#include "zytcore/buffer/loss_lists.h"
#include "zytcore/buffer/receiver_buffer.h"
#include "zytcore/buffer/sender_buffer.h"
#include "zytcore/buffer/timing_windows.h"
#include "zytcore/congestion/congestion.h"
#include "zytcore/core/counters.h"
#include "zytcore/core/engine_host.h"
#include "zytcore/core/pacer.h"
#include "zytcore/core/rendezvous_table.h"
#include "zytcore/core/reorder_tolerance.h"
#include "zytcore/core/rtt_estimate.h"
#include "zytcore/core/socketconfig.h"
#include "zytcore/crypto/crypto_control.h"
#include "zytcore/filter/packetfilter.h"
#include "zytcore/poll/epoll.h"
#include "zytcore/queue/multiplexer.h"
#include "zytcore/runtime/immortal.h"
#include "zytcore/runtime/thread.h"
#include "zytcore/wire/control.h"
#include "zytcore/wire/extensions.h"

#include <atomic>
#include <iosfwd>
#include <memory>

namespace zyt {

class CUDTUnited;

/// Always owned by a `shared_ptr`. Unless they say otherwise, the public operations may be called from any thread, take
/// the engine's locks, and fail by throwing CUDTException.
class CUDT final : public Connection, private CongestionHost, private CryptoHost {
public:
    using TimePoint = sync::TimePoint;
    using Duration = sync::Duration;

    // ---- The static API, defined in api/ ----
    // Each finds its socket, and turns an exception into an error value and the calling thread's last error.

    static Immortal<CUDTUnited> s_UDTUnited;

    /// Stores an error as the calling thread's last one, and converts to the result of a failed call.
    struct APIError {
        explicit APIError(const CUDTException& error) { sync::SetThreadLocalError(error); }
        APIError(CodeMajor major, CodeMinor minor, int err = 0) : APIError(CUDTException(major, minor, err)) {}
        operator int() const { return ZYT_ERROR; }
    };
    static CUDTException& getlasterror() { return sync::GetThreadLocalError(); }

    static int startup();
    static int cleanup();
    static ZYTSOCKET socket();
    static int bind(ZYTSOCKET id, const sockaddr* address, int length);
    static int bind(ZYTSOCKET id, int udpSocket);
    static int listen(ZYTSOCKET id, int backlog);
    static ZYTSOCKET accept(ZYTSOCKET id, sockaddr* peer, int* length);
    static ZYTSOCKET accept_bond(const ZYTSOCKET listeners[], int count, int64_t timeoutMs);
    static int connect(ZYTSOCKET id, const sockaddr* target, int length, int32_t forcedIsn);
    static int connect(ZYTSOCKET id, const sockaddr* source, const sockaddr* target, int length);
    static int close(ZYTSOCKET id);
    /// As `close`, but a socket that is unknown or closed is no error.
    static int closeIfLive(ZYTSOCKET id);

    static int getpeername(ZYTSOCKET id, sockaddr* address, int* length);
    static int getsockname(ZYTSOCKET id, sockaddr* address, int* length);
    static ZYT_SOCKSTATUS getsockstate(ZYTSOCKET id);
    static int getsockopt(ZYTSOCKET id, int level, ZYT_SOCKOPT option, void* value, int* length);
    static int setsockopt(ZYTSOCKET id, int level, ZYT_SOCKOPT option, const void* value, int length);
    static bool setstreamid(ZYTSOCKET id, const std::string& streamId);
    static std::string getstreamid(ZYTSOCKET id);
    static int installAcceptHook(ZYTSOCKET id, zyt_listen_callback_fn* hook, void* opaque);
    static int installConnectHook(ZYTSOCKET id, zyt_connect_callback_fn* hook, void* opaque);
    static int rejectReason(ZYTSOCKET id);
    static int rejectReason(ZYTSOCKET id, int reason);
    static int bstats(ZYTSOCKET id, CBytePerfMon* record, bool clear, bool instantaneous);
    static int getsndbuffer(ZYTSOCKET id, size_t* packets, size_t* bytes);
    static int64_t socketStartTime(ZYTSOCKET id);
    static std::shared_ptr<CUDT> getUDTHandle(ZYTSOCKET id);
    static std::vector<ZYTSOCKET> existingSockets();

    static int send(ZYTSOCKET id, const char* data, int length, int flags);
    static int sendmsg(ZYTSOCKET id, const char* data, int length, int ttl, bool inOrder, int64_t sourceTime);
    static int sendmsg2(ZYTSOCKET id, const char* data, int length, ZYT_MsgCtrl_& control);
    static int recv(ZYTSOCKET id, char* data, int length, int flags);
    static int recvmsg(ZYTSOCKET id, char* data, int length, int64_t& sourceTime);
    static int recvmsg2(ZYTSOCKET id, char* data, int length, ZYT_MsgCtrl_& control);
    static int64_t sendfile(ZYTSOCKET id, std::fstream& file, int64_t& offset, int64_t size, int block);
    static int64_t recvfile(ZYTSOCKET id, std::fstream& file, int64_t& offset, int64_t size, int block);

    static int select(int count, std::set<ZYTSOCKET>* readable, std::set<ZYTSOCKET>* writable,
                      std::set<ZYTSOCKET>* failed, const timeval* timeout);
    static int selectEx(const std::vector<ZYTSOCKET>& ids, std::vector<ZYTSOCKET>* readable,
                        std::vector<ZYTSOCKET>* writable, std::vector<ZYTSOCKET>* failed, int64_t timeoutMs);
    static int epoll_create();
    static int epoll_release(int eid);
    static int32_t epoll_set(int eid, int32_t flags);
    static int epoll_add_usock(int eid, ZYTSOCKET id, const int* events);
    static int epoll_update_usock(int eid, ZYTSOCKET id, const int* events);
    static int epoll_remove_usock(int eid, ZYTSOCKET id);
    static int epoll_clear_usocks(int eid);
    static int epoll_add_ssock(int eid, int descriptor, const int* events);
    static int epoll_update_ssock(int eid, int descriptor, const int* events);
    static int epoll_remove_ssock(int eid, int descriptor);
    static int epoll_wait(int eid, std::set<ZYTSOCKET>* readable, std::set<ZYTSOCKET>* writable, int64_t timeoutMs,
                          std::set<int>* systemReadable, std::set<int>* systemWritable);
    static int epoll_uwait(int eid, ZYT_EPOLL_EVENT_STR* events, int capacity, int64_t timeoutMs);

    // ---- End of the static API ----

    // lifecycle.cpp

    CUDT(EngineHost& host, int32_t socketId);
    /// The engine of an accepted socket, with its listener's options.
    CUDT(EngineHost& host, int32_t socketId, const CUDT& listener);
    ~CUDT() override;

    /// The first step of binding: from here on the options that must precede it are refused.
    void open();
    /// Undoes `open` after a binding has failed.
    void cancelOpen();
    /// The second step of binding.
    void attach(std::shared_ptr<CMultiplexer> multiplexer);

    /// A copy of the options as they are now.
    CZytConfig configuration() const;
    void installAcceptHook(zyt_listen_callback_fn* hook, void* opaque);
    void installConnectHook(zyt_connect_callback_fn* hook, void* opaque);
    /// When the engine was opened: the origin of its timestamps.
    TimePoint startTime() const { return startTime_; }
    std::string CONID() const;

    // These take no lock.
    int32_t id() const override { return socketId_; }
    int32_t isn() const { return isn_; }
    bool isListening() const { return listening_; }
    bool isConnecting() const { return connecting_; }
    bool isConnected() const { return connected_; }
    bool isBroken() const { return broken_; }
    bool stillConnected() const override { return connected_ && !broken_ && !closing_; }
    bool receiveBlocks() const { return config_.rcvSyn; }
    int32_t getRejectReason() const { return rejectReason_; }
    void setRejectReason(int32_t reason) { rejectReason_ = reason; }
    PollIds& pollIds() { return pollIds_; }

    // options.cpp

    void setOpt(int option, const void* value, int length);
    void getOpt(int option, void* out, int& length);
    /// False if the text is too long or the socket connected.
    bool setStreamId(std::string_view streamId);
    std::string getStreamId() const;

    // statistics.cpp

    void bstats(CBytePerfMon* record, bool clear, bool instantaneous);
    /// The milliseconds that the sender buffer spans, or -1 without one; its contents go where a pointer is given.
    int senderBufferFill(size_t* packets, size_t* bytes) const;

    // caller.cpp

    /// Blocks unless the socket's receiving is non-blocking. A `forcedIsn` of -1 draws a random one.
    void startConnect(const sockaddr_any& peer, int32_t forcedIsn);
    /// Makes a blocking connect, present or future, fail as closed. For a socket that is about to be closed.
    void interruptConnect();

    // listener.cpp

    void setListenState();
    /// Frees the port for another listener, after any request that is being processed.
    void stopListening();
    /// Asks this listener's callback about the new socket. True also if there is no callback.
    bool runAcceptHook(CUDT& accepted, const sockaddr_any& peer, const CHandShake& handshake, const CPacket& packet);
    /// Sets up an accepted socket, opened and attached, and answers its caller. On failure the reject reason is set.
    void acceptAndRespond(const sockaddr_any& peer, const CPacket& packet, CHandShake& handshake);
    /// This side's address as the peer sees it. Fixed once connected.
    const AddressWords& selfIp() const { return selfIp_; }

    // sending.cpp

    int sendmsg2(const char* data, int length, ZYT_MsgCtrl_& control);
    int sendmsg(const char* data, int length, int ttl, bool inOrder, int64_t sourceTime);
    int64_t sendfile(std::fstream& file, int64_t& offset, int64_t size, int block);
    /// Connected, and the sender buffer has room.
    bool hasRoomToSend() const;
    /// Continues the numbering at `seq`. False if that would go backwards, or while the sender buffer holds data.
    bool overrideSndSeqNo(int32_t seq);

    // delivery.cpp

    int recvmsg2(char* data, int length, ZYT_MsgCtrl_& control);
    int recv(char* data, int length);
    int recvmsg(char* data, int length, int64_t& sourceTime);
    int64_t recvfile(std::fstream& file, int64_t& offset, int64_t size, int block);
    /// Connected, and a receiving call would return data now.
    bool hasDataReady();
    /// The application has yet to read some data, or the clean end of its stream.
    bool hasUnreadData() const;
    /// Message mode, where a receiving call fails after any end: the peer shut down, and all that it sent was read.
    bool messagesEndedCleanly() const;

    // closing.cpp

    /// Lingers, tells the peer and ends the delivery thread. False if the engine was not open, or if it lingers without
    /// blocking: then it goes on sending, and must be closed again once `stillLingers` is false. Several threads may
    /// close at once.
    bool closeInternal();
    bool stillLingers(TimePoint now) const;
    /// Sets the broken flag and the collector's grace, and wakes blocked senders, receivers and a lingering close.
    void markBroken(int graceRounds);
    /// Uses up one of the collector's rounds for which a broken socket stays readable; false if none is left. No lock.
    bool spendGraceRound();
    /// Makes those rounds endless. For an owner that may pause in its reading, and is sure to close the socket.
    void keepUnreadData() { keepsUnreadData_ = true; }
    /// Makes a container watch this socket, and tells it what is ready already.
    void addEPoll(int container);
    void removeEPollEvents(int container);
    void removeEPollID(int container);

private:
    using EReschedule = CSndUList::EReschedule;

    /// Collector rounds for which unread data outlives the connection.
    static constexpr int GRACE_AFTER_SHUTDOWN = 60;
    static constexpr int GRACE_AFTER_TIMEOUT = 30;
    static constexpr int32_t PACKET_OVERHEAD = PacketMetric::HEADER_BYTES;
    static constexpr int32_t MIN_MSS = 76;
    /// The period of full ACKs, and the grain of the other timers.
    static constexpr Duration ACK_INTERVAL = 10ms;
    static constexpr Duration MIN_EXP_INTERVAL = 300ms;
    static constexpr Duration DEFAULT_NAK_INTERVAL = 300ms;
    /// A legacy request is sent once and repeated ten times.
    static constexpr int LEGACY_HS_ATTEMPTS = 11;

    template <typename Function>
    struct Hook {
        Function* function = nullptr;
        void* opaque = nullptr;
    };

    /// `TimePoint::max()` for a negative time-out, which is none.
    static TimePoint deadlineAfter(int32_t timeoutMs);
    /// False if the deadline has come.
    static bool waitOn(sync::Condition& condition, sync::UniqueLock& lock, TimePoint deadline);

    // lifecycle.cpp, under connectionLock_
    void clearData();
    void setInitialSndSeq(int32_t isn);
    void setInitialRcvSeq(int32_t isn);
    bool prepareConnectionObjects();
    bool ensureCrypter();
    bool createCrypter(HandshakeSide side, bool bidirectional);
    HandshakeSide legacySide() const { return config_.sender ? HSD_INITIATOR : HSD_RESPONDER; }
    bool startTransmission(TimePoint now);
    /// Records the reason and returns false.
    bool reject(int32_t reason);

    // options.cpp, under connectionLock_
    std::optional<int32_t> liveOption(int option);
    void applyLiveOption(int option);
    int32_t pendingEvents();

    // statistics.cpp
    void fillSenderStats(CBytePerfMon& record, bool clear, bool instantaneous, TimePoint now);
    void fillReceiverStats(CBytePerfMon& record, bool clear, bool instantaneous);

    // rate_control.cpp, under ackLock_ but for reportEvent
    int32_t setupCC(TimePoint now);
    LinkState linkState() const override;
    void ConnectSignal(ETransmissionEvent event, EventSlot slot) override;
    void DisconnectSignal(ETransmissionEvent event);
    void EmitSignal(ETransmissionEvent event, const EventVariant& argument);
    void reportEvent(ETransmissionEvent event, const EventVariant& argument);
    bool updateCC(ETransmissionEvent event, const EventVariant& argument);
    void applyBandwidthOptions(EInitEvent cause);
    int64_t withOverhead(int64_t bandwidth) const;

    // proposal.cpp, under connectionLock_
    std::optional<Words> createZytHandshake(ExtensionCommand command, CHandShake handshake);
    bool addConfigBlocks(ExtensionCommand command, Extensions& blocks);
    bool fillHsExtKMREQ(Extensions& blocks);
    void fillHsExtKMRSP(Extensions& blocks) const;
    Words fillZytHandshake(ExtensionCommand command, int32_t version);
    HandshakeBody fillZytHandshake_HSREQ(int32_t version);
    HandshakeBody fillZytHandshake_HSRSP(int32_t version) const;
    void rewriteHandshakeData(const sockaddr_any& peer, CHandShake& handshake) const;

    // negotiation.cpp, under connectionLock_
    static std::optional<std::string> blockText(const ZytHandshakeExtension& block, const char* what, size_t limit);
    bool interpretZytHandshake(const CHandShake& handshake, const CPacket& packet);
    bool interpretHandshakeBody(const Extensions& blocks, uint32_t timestamp);
    bool interpretKeyMaterial(const Extensions& blocks, bool intact, bool& exchanged);
    bool answerKeyMaterial(std::span<const uint8_t> request);
    bool acceptMissingKeyMaterial();
    bool interpretConfiguration(const Extensions& blocks, bool& congestionDeclared);
    bool interpretStreamId(const ZytHandshakeExtension& block);
    bool interpretCongestion(const ZytHandshakeExtension& block, bool repeated);
    bool interpretFilter(const ZytHandshakeExtension& block, bool repeated);
    bool checkApplyFilterConfig(const std::string& peerText);
    bool applyResponseSettings();
    void checkUpdateCryptoKeyLen(std::string_view header, int32_t type);

    // capabilities.cpp, under connectionLock_
    static constexpr int NO_ANSWER = -1;
    int processZytMsg_HSREQ(WordReader body, uint32_t timestamp, int32_t version);
    int processZytMsg_HSRSP(WordReader body, uint32_t timestamp, int32_t version);
    bool acceptRequest(const HandshakeBody& request, int32_t version);
    bool acceptPeerVersion(std::string_view message);
    void agreeOnLatencies(const HandshakeBody& request, int32_t version);
    void adoptLatencies(const HandshakeBody& response, int32_t version);
    void updateAfterZytHandshake(int32_t version);
    void updateZytRcvSettings();

    // caller.cpp, under connectionLock_ but for the overrides
    void prepareFirstRequest(const sockaddr_any& peer, int32_t forcedIsn);
    void awaitConnection(sync::UniqueLock& lock, TimePoint deadline);
    bool advanceBlockingConnect(const CPacket& response);
    EConnectStatus processConnectResponse(const CPacket& response);
    EConnectStatus processUnexpectedPacket(const CPacket& packet);
    EConnectStatus processInductionResponse();
    EConnectStatus processConclusion(const CPacket& response);
    EConnectStatus continueConnect(EConnectStatus status, const CPacket& response);
    EConnectStatus postConnect();
    EConnectStatus refuse(int32_t reason);
    bool sendNextRequest(ExtensionCommand command);
    void sendRequest();
    TimePoint lastRequestTime() const override { return lastReqTime_; }
    EConnectStatus processAsyncConnectResponse(const CPacket& packet) override;
    bool processAsyncConnectRequest(EConnectStatus status, const CPacket* packet) override;
    void abandonConnect(bool timedOut) override;

    // listener.cpp
    int32_t bake(const sockaddr_any& peer, int32_t current = 0, int correction = 0) const;
    int processConnectRequest(const sockaddr_any& peer, const CPacket& packet) override;
    void answerInPlace(const sockaddr_any& peer, const CPacket& request, const CHandShake& answer) const;
    int32_t admit(const sockaddr_any& peer, const CPacket& packet, const CHandShake& conclusion);
    bool answerConclusion(CHandShake handshake);

    // rendezvous.cpp, under connectionLock_ but for processCtrlHS
    void cookieContest();
    EConnectStatus processRendezvous(const CPacket& response);
    bool adoptRendezvousPeer();
    bool acceptRendezvousExtensions(const CPacket& response);
    EConnectStatus processLegacyRendezvous(const CPacket& response);
    void processCtrlHS(const CPacket& packet);

    // legacy.cpp
    void processCtrlUserDefined(const CPacket& packet, TimePoint now);
    bool processZytMsg(const CPacket& packet);
    void processLegacyHandshake(const CPacket& packet);
    void processKeyRequest(const CPacket& packet);
    Words prepareZytHsMsg(ExtensionCommand command) { return fillZytHandshake(command, connRes_.version); }
    void sendZytMsg(int command, std::span<const uint8_t> keyMaterial = {});
    bool legacyRequestsLeft() const;
    bool awaitsLegacyResponse() const;
    void considerLegacyZytHandshake(bool sendingData, TimePoint now);
    int smoothedRttUs() const override { return rtt_.smoothed(); }
    void sendKeyMaterial(std::span<const uint8_t> message) override { sendZytMsg(ZYT_CMD_KMREQ, message); }
    int32_t oldestUnackedSeq() const override { return sndLastAck_; }

    // sending.cpp; from sndBuffersLeft on, under ackLock_
    void requireConnection() const;
    void requireUsableKeys() const;
    void checkMessage(const char* data, int length, const ZYT_MsgCtrl_& control) const;
    void checkSourceTime(ZYT_MsgCtrl_& control) const;
    int sndBuffersLeft() const;
    int32_t sndNextSeqNo() const;
    bool checkNeedDrop(TimePoint now);
    void forgetSentBefore(int32_t seq);
    void waitForRoom(sync::UniqueLock& lock, int packets, int32_t timeoutMs);
    void store(sync::UniqueLock& lock, std::span<const char> data, ZYT_MsgCtrl_& control, bool urgent, TimePoint now);

    // packing.cpp, under ackLock_ but for packData
    enum class Packed { Nothing, Retransmission, FilterPacket, NewData, Failure };
    TimePoint packData(SendBatch& batch, TimePoint now) override;
    Packed packNext(CPacket& packet, TimePoint now);
    bool packLostData(CPacket& packet, TimePoint now);
    bool retransmittedLately(int32_t offset, TimePoint now) const;
    void giveUpMessage(int32_t msgNo, SeqRange rest, TimePoint now);
    Packed packNewData(CPacket& packet, TimePoint now);
    void stampData(CPacket& packet, TimePoint origin, TimePoint now) const;
    int32_t flightSize() const { return SeqNoTools::offset(sndLastAck_, SeqNoTools::next(sndCurrSeqNo_)); }
    bool maySendNewData() const;
    bool hasPacketsToSend() const;
    /// Releases `lock`, which holds ackLock_.
    void scheduleSending(sync::UniqueLock& lock, EReschedule mode, TimePoint now);

    // acknowledgement.cpp
    void processCtrlAck(const CPacket& packet, TimePoint now);
    void processLightAck(int32_t ack, TimePoint now);
    bool processFullAck(const FullAck& ack, TimePoint now);
    void takeDeliveryRate(int32_t ack, int32_t packetsPerSecond);
    void updateSndLossListOnACK(int32_t ack, TimePoint now);
    void processCtrlLossReport(const CPacket& packet, TimePoint now);
    bool queueRetransmissions(SeqRange lost, TimePoint now);

    // feedback.cpp
    int32_t firstMissingSeq() const;
    void ackDataUpTo(int32_t ack);
    void sendLightAck(TimePoint now);
    void sendCtrlAck(TimePoint now);
    AckRates measureRates() const;
    void processCtrlAckAck(const CPacket& packet, TimePoint now);
    void logUnknownAckAck(int32_t number) const;
    void sendLossReport(std::span<const SeqRange> losses, TimePoint now);
    void sendPeriodicLossReport(TimePoint now);
    void sendLossWords(std::span<const uint32_t> words, TimePoint now);

    // reception.cpp, under rcvBufferLock_ but for the first three
    /// What became of one arriving packet and of those that the filter rebuilt with it.
    struct Intake {
        bool original = false; ///< it is known not to be a retransmission
        bool stored = false;
        bool inOrder = true;
    };
    int processData(CUnit& unit, TimePoint arrival, TimePoint now) override;
    void processCtrlDropReq(const CPacket& packet);
    bool refusesInClear(const CPacket& packet) const;
    void countArrival(const CPacket& packet, TimePoint arrival);
    void countPhysicalLoss(const CPacket& packet);
    bool fitsReceiveWindow(const CPacket& packet) const;
    bool refuseForLackOfRoom(const CPacket& packet, TimePoint now);
    void recordRefusedAsLost();
    bool takeIn(CUnit& unit, TimePoint now);
    void storeFiltered(CUnit& unit, Intake& intake, TimePoint now);
    void storeUnit(CUnit& unit, Intake& intake, TimePoint now);
    bool decryptAndStore(CUnit& unit, int32_t offset, Intake& intake);
    void countBelated(const CPacket& packet, TimePoint now);
    void recordGap(SeqRange gap, TimePoint now);
    void unlose(const CPacket& packet, TimePoint now);
    void dropFromLossLists(SeqRange range);

    // delivery.cpp; from playHorizon on, under rcvBufferLock_
    enum class Reading { Stream, Messages };
    Reading usualReading() const { return config_.messageApi ? Reading::Messages : Reading::Stream; }
    int receiveMessage(char* data, int length, ZYT_MsgCtrl_& control);
    int receiveBuffer(char* data, int length);
    int readStream(char* data, int length, bool blocking, int32_t timeoutMs);
    void checkReceiveArgs(ZytCongestion::TransAPI api, const char* data, int64_t length) const;
    TimePoint playHorizon() const;
    bool dataReady(Reading reading);
    bool awaitData(sync::UniqueLock& lock, Reading reading, bool blocking, int32_t timeoutMs);
    TimePoint nextPlayTimeAfterBreak();
    void afterRead();
    void noteNothingToRead();

    // playout.cpp
    bool ensureDeliveryThread();
    void joinDeliveryThread();
    void tsbpd();
    TimePoint releaseDuePackets(TimePoint now);
    void skipMissing(int32_t skipTo, Duration delay);
    void updateForgotten(int32_t count);

    // control.cpp
    const sockaddr_any& peerAddress() const override { return peerAddr_; }
    void heardFromPeer(TimePoint now);
    void processCtrl(const CPacket& packet, TimePoint arrival, TimePoint now) override;
    void handleKeepalive(const CPacket& packet);
    void processCongestionWarning();
    void processPeerError();
    void sendCtrl(UDTMessageType type, TimePoint now, int32_t argument = 0, std::span<const uint32_t> body = {});
    void sendDropRequest(int32_t msgNo, SeqRange range, TimePoint now);
    void sendShutdown();
    void sendHandshake(const sockaddr_any& peer, int32_t destId, std::span<const std::byte> payload) const;
    void addressAndSend(CPacket& packet, const sockaddr_any& peer, int32_t destId) const;
    uint32_t timestampAt(TimePoint time) const { return static_cast<uint32_t>((time - startTime()).count()); }

    // timers.cpp
    void checkTimers(TimePoint now) override;
    void checkACKTimer(TimePoint now);
    bool sendsPeriodicLossReports() const;
    void checkNAKTimer(TimePoint now);
    TimePoint expiryTime() const;
    bool checkExpTimer(TimePoint now);
    void checkSndTimers(TimePoint now);
    void checkRexmitTimer(TimePoint now);
    TimePoint finishRound(TimePoint now) override;
    TimePoint finishReceiving();
    TimePoint finishSending(TimePoint now);

    // closing.cpp
    bool linger();
    bool hasDataToLingerFor(TimePoint now) const;
    void disconnect();
    void releaseSynch();
    void processClose();
    void processCtrlShutdown();
    void breakConnection(int graceRounds);
    bool endReception();
    void updateBrokenConnection(int graceRounds);
    void completeBrokenConnectionDependencies(int errorCode);
    void refuseWhileClosing() override { rejectReason_ = ZYT_REJECT_CLOSE; }
    void signalEvents(int events, bool enable) { host_.polling().update_events(socketId_, pollIds_, events, enable); }

    // Fixed at construction.
    EngineHost& host_;
    const int32_t socketId_;

    // Any thread, without a lock.
    std::atomic<bool> opened_{false};
    std::atomic<bool> listening_{false};
    std::atomic<bool> connecting_{false};
    std::atomic<bool> connected_{false}; ///< publishes all that the set-up has written
    std::atomic<bool> closing_{false};
    std::atomic<bool> broken_{false};
    std::atomic<bool> peerShutdown_{false};
    std::atomic<bool> connectFailed_{false}; ///< a non-blocking connect has
    std::atomic<int32_t> rejectReason_{ZYT_REJECT_UNKNOWN};
    std::atomic<int32_t> brokenCounter_{0};
    std::atomic<bool> keepsUnreadData_{false};
    Relaxed<int32_t> isn_;
    Relaxed<TimePoint> startTime_;
    Relaxed<TimePoint> lastSendTime_;
    Relaxed<TimePoint> lastReqTime_;
    RttEstimate rtt_; ///< written by the receiver thread
    PollIds pollIds_;

    // What the two sides agreed. Written under connectionLock_, and read without it: a version-4 peer negotiates while
    // data is already flowing.
    Relaxed<int32_t> peerVersion_;
    Relaxed<int32_t> rcvLatencyMs_;  ///< the delay of what this side receives
    Relaxed<int32_t> peerLatencyMs_; ///< the delay of what it sends
    Relaxed<bool> tsbpdOn_;
    Relaxed<bool> tooLateDropOn_{true};
    Relaxed<bool> peerTsbpd_;
    Relaxed<bool> peerTooLateDrop_;
    Relaxed<bool> peerNakReport_;
    Relaxed<bool> peerRexmitFlag_;
    Relaxed<int32_t> legacyHsRetriesLeft_{LEGACY_HS_ATTEMPTS};

    // Set-up, options and closing.
    mutable sync::Mutex connectionLock_;
    CHandShake connReq_;
    Words request_; ///< the last handshake sent while connecting, for repeating
    CHandShake::RendezvousState rendezvousState_ = CHandShake::RVS_INVALID;
    bool extensionsAccepted_ = false;
    bool securityAbort_ = false;
    bool connectInterrupted_ = false;
    KmMessage kmAnswer_; ///< to the peer's key material, for every repetition of its handshake
    uint32_t peerHsFlags_ = 0;
    TimePoint rcvPeerStartTime_;
    Hook<zyt_listen_callback_fn> acceptHook_;
    Hook<zyt_connect_callback_fn> connectHook_;

    // Written under connectionLock_ and, but for the Relaxed options, fixed once connected.
    CZytConfig config_;
    std::shared_ptr<CMultiplexer> multiplexer_; ///< before the buffers: it must outlive the units that they hold
    sockaddr_any peerAddr_;
    AddressWords selfIp_{};
    int32_t peerSocketId_ = 0;
    int32_t maxPayloadSize_ = 0;
    CHandShake connRes_;
    HandshakeSide handshakeSide_ = HSD_UNDECIDED;
    std::array<std::vector<EventSlot>, TRANSEV_COUNT> eventSlots_;
    std::unique_ptr<CCryptoControl> cryptoControl_; ///< its header says which of its calls need ackLock_
    PacketFilter packetFilter_;                     ///< one half for each of the port's threads
    ArqLevel filterRexmitLevel_ = ArqLevel::Always;
    Duration minNakInterval_ = DEFAULT_NAK_INTERVAL;

    // One sending call at a time, and one file reception. These are held across waits.
    sync::Mutex sendLock_;
    sync::Mutex recvLock_;

    // The sending side.
    mutable sync::Mutex ackLock_;
    sync::Condition sendBlockCond_; ///< there is room, or the connection has ended
    std::unique_ptr<CSndBuffer> sndBuffer_;
    CSndLossList sndLossList_;
    ZytCongestion congestion_;
    Pacer pacer_;
    int32_t sndLastAck_ = 0;   ///< the first packet in the buffer: all before it are acknowledged or dropped
    int32_t sndCurrSeqNo_ = 0; ///< the last packet sent
    int32_t sndLastFullAck_ = 0;
    int32_t flowWindowSize_ = 0;
    int32_t congestionWindow_ = 0;
    int32_t bandwidth_ = 1;    ///< packets a second, as the peer estimates the link
    int32_t deliveryRate_ = 0; ///< packets a second, as the peer receives them; 0 until it has measured one
    bool deliveryRateMeasured_ = false;
    int32_t rexmitCount_ = 1;
    TimePoint lastRspAckTime_;
    TimePoint legacyHsLastSendTime_;
    TimePoint lingerExpiration_;
    bool peerHealthy_ = true;
    bool scheduled_ = false;     ///< the sender thread will call packData
    bool timersDormant_ = false; ///< the receiver thread must be told when there is data to watch over
    Sampled<SenderCounters> sndStats_;
    TimePoint sndDurationStart_;
    TimePoint lastSampleTime_;

    // The receiving side.
    mutable sync::Mutex rcvBufferLock_;
    sync::Condition recvDataCond_; ///< there is data to read, or the connection has ended
    sync::Condition tsbpdCond_;    ///< the delivery thread has something new to look at
    std::unique_ptr<CRcvBuffer> rcvBuffer_;
    CRcvLossList rcvLossList_;
    ReorderTolerance reorder_;
    ArrivalWindow rcvTimeWindow_;
    int32_t rcvLastSkipAck_ = 0;  ///< the buffer's base: all before it are readable or given up
    int32_t rcvCurrSeqNo_ = 0;    ///< the highest packet accounted for
    int32_t rcvCurrPhySeqNo_ = 0; ///< the highest that really arrived
    bool tsbpdAckWakeup_ = false; ///< the delivery thread waits without a deadline
    TimePoint playoutEnd_;        ///< set when the connection breaks: by then all that it holds has been due
    /// The last packet turned away for lack of room, until it is accounted for.
    std::optional<int32_t> refusedSeqNo_;
    bool endOfStreamUnread_ = false;
    bool endedCleanly_ = false; ///< the peer has closed, and no packet is known to be missing
    Sampled<ReceiverCounters> rcvStats_;
    double avgBelatedTimeMs_ = 0;

    // The receiver thread's own.
    AckJournal ackWindow_;
    int32_t ackSeqNo_ = 0;      ///< the number of the last full ACK
    int32_t rcvLastAck_ = 0;    ///< what it acknowledged
    int32_t rcvLastAckAck_ = 0; ///< what the peer is known to have heard
    int32_t sndLastAck2_ = 0;   ///< the last ACK number answered
    TimePoint sndLastAck2Time_;
    TimePoint lastAckTime_; ///< of the last ACK that carried rates
    TimePoint nextAckTime_;
    TimePoint nextNakTime_;
    TimePoint lastRspTime_;
    TimePoint lastTimerCheck_;
    Duration nakInterval_ = DEFAULT_NAK_INTERVAL;
    int32_t pktCount_ = 0;
    int32_t lightAckCount_ = 1;
    int32_t expCount_ = 1;
    std::vector<CUnit*> incoming_;       ///< scratch, kept for its memory
    std::vector<SeqRange> lossesToSend_; ///< likewise
    bool receivesData_ = false;
    bool deliveryStarted_ = false;
    // What the end of the round has to tell other threads.
    bool wakeReaders_ = false;
    bool wakeDelivery_ = false;
    bool wakeWriters_ = false;
    EReschedule reschedule_ = CSndUList::RESCHEDULE_KEEP;

    // Guards the start and the join of the delivery thread, which needs rcvBufferLock_ in order to end.
    sync::Mutex tsbpdStartupLock_;
    sync::CThread tsbpdThread_;
};

} // namespace zyt
