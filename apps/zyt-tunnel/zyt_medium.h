// The medium of the scheme "zyt": a library socket in file mode. Its threads are those of any Medium.
#pragma once

#include "apps/zyt-tunnel/medium.h"

#include <zyt/zyt.h>

namespace zyt {
class CUDT;
}

class ZytMedium final : public Medium {
public:
    ZytMedium(UriParser uri, size_t chunk, ZYTSOCKET accepted = -1);
    ~ZytMedium() override;

    const char* type() const override { return "zyt"; }
    std::unique_ptr<Medium> Accept() override;
    void Connect() override;
    size_t ReadSize() const override;
    bool PeerHasLeft() const override;
    void Close(Ending ending) override;

private:
    void CreateListener() override;
    void CreateCaller() override;
    int ReadInternal(std::span<char> room) override;
    int WriteInternal(std::span<const char> data) override;
    size_t Still() const override;

    /// Takes the options from the URI, and refuses those that the tunnel decides itself.
    void Init();
    void ConfigurePre();
    void ConfigurePost();
    void closeSocket();

    /// Throws the calling thread's last library error as a failure of `call`.
    [[noreturn]] static void Error(const char* call);

    ZYTSOCKET socket_;
    Parameters options_;

    /// For the two things that the public interface lacks: keeping a tail for a reader that pauses, and telling a
    /// shutdown from a break in message mode.
    std::shared_ptr<zyt::CUDT> connection_;
};
