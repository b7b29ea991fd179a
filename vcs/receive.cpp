#include "vcs/receive.h"

#include "vcs/association_access.h"
#include "vcs/wlscu.h"

#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>

#include <cstdio>
#include <set>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace wlscu_detail {

namespace {

const Uint32 undefinedLength = 0xFFFFFFFF;
// A worklist answer or an MPPS response is a few kilobytes.
const std::size_t maxDataSetBytes = 16 * 1024 * 1024;

class ByteReader
{
public:
    ByteReader(const std::string &bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}

    bool has(std::size_t count) const { return position_ + count <= bytes_.size(); }
    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }
    void skip(std::size_t count) { position_ += count; }

    Uint16 u16()
    {
        const unsigned char *p = at(2);
        return static_cast<Uint16>(bigEndian_ ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
    }
    Uint32 u32()
    {
        const unsigned char *p = at(4);
        return bigEndian_ ? Uint32(p[0]) << 24 | Uint32(p[1]) << 16 | Uint32(p[2]) << 8 | p[3]
                          : Uint32(p[3]) << 24 | Uint32(p[2]) << 16 | Uint32(p[1]) << 8 | p[0];
    }
    std::string text(std::size_t count) { return std::string(reinterpret_cast<const char *>(at(count)), count); }

    // True when the next bytes are an item tag (FFFE,E000), without reading them.
    bool atItem() const
    {
        if (!has(4))
            return false;
        ByteReader ahead = *this;
        return ahead.u16() == 0xFFFE && ahead.u16() == 0xE000;
    }

private:
    const unsigned char *at(std::size_t count)
    {
        const auto *p = reinterpret_cast<const unsigned char *>(bytes_.data()) + position_;
        position_ += count;
        return p;
    }

    const std::string &bytes_;
    bool bigEndian_;
    std::size_t position_ = 0;
};

// PS3.5 7.1.2: these explicit VRs have two reserved bytes and a 32-bit length; a VR this
// reader does not know is taken as one of them, as newer editions of the standard add only such.
bool hasShortLength(const std::string &vr)
{
    static const std::set<std::string> shortVRs = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO",
                                                   "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"};
    return shortVRs.count(vr) > 0;
}

bool isVR(const std::string &vr)
{
    return vr.size() == 2 && vr[0] >= 'A' && vr[0] <= 'Z' && vr[1] >= 'A' && vr[1] <= 'Z';
}

// An open sequence or item: where it ends, or that a delimiter ends it.
struct Container
{
    bool sequence;
    bool undefined;
    std::size_t end;
};

// Collects what DIMSE_receiveDataSetInFile writes, up to a bound.
class MemoryConsumer : public DcmConsumer
{
public:
    OFBool good() const override { return !full(); }
    OFCondition status() const override { return full() ? EC_StreamNotifyClient : EC_Normal; }
    OFBool isFlushed() const override { return OFTrue; }
    offile_off_t avail() const override { return full() ? 0 : static_cast<offile_off_t>(maxDataSetBytes + 1 - bytes.size()); }
    offile_off_t write(const void *buffer, offile_off_t length) override
    {
        const std::size_t taken = std::min<std::size_t>(static_cast<std::size_t>(length), maxDataSetBytes + 1 - bytes.size());
        bytes.append(static_cast<const char *>(buffer), taken);
        return static_cast<offile_off_t>(taken);
    }
    void flush() override {}

    bool full() const { return bytes.size() > maxDataSetBytes; }

    std::string bytes;
};

// DcmOutputStream's constructor is for its subclasses; the consumer must exist before it.
struct ConsumerHolder
{
    MemoryConsumer consumer;
};

class MemoryOutputStream : private ConsumerHolder, public DcmOutputStream
{
public:
    MemoryOutputStream() : DcmOutputStream(&consumer) {}
    const MemoryConsumer &received() const { return consumer; }
};

OFCondition refused(const char *what, const char *why)
{
    char text[200];
    std::snprintf(text, sizeof text, "%s: %s, refused", what, why);
    return makeDcmnetCondition(WLSCUC_REFUSEDDATASET, OF_error, text);
}

} // namespace

Nesting nestingOf(const std::string &encoded, E_TransferSyntax transferSyntax, std::size_t limit)
{
    const DcmXfer xfer(transferSyntax);
    if (xfer.isEncapsulated() || xfer.getStreamCompression() != ESC_none || transferSyntax == EXS_Unknown)
        return Nesting::malformed;
    ByteReader reader(encoded, xfer.isBigEndian());
    std::vector<Container> open;
    std::size_t sequences = 0;
    for (;;) {
        while (!open.empty() && !open.back().undefined && open.back().end <= reader.position()) {
            if (open.back().end < reader.position())
                return Nesting::malformed; // an element ran past the end of what holds it
            sequences -= open.back().sequence ? 1 : 0;
            open.pop_back();
        }
        // Delimiters missing at the very end are forgiven, as DCMTK's parser forgives them.
        if (reader.remaining() == 0)
            return Nesting::within;
        if (!reader.has(8))
            return Nesting::malformed;
        const Uint16 group = reader.u16();
        const Uint16 element = reader.u16();
        if (group == 0xFFFE) {
            const Uint32 length = reader.u32();
            const bool closesItem = element == 0xE00D;
            const bool closesSequence = element == 0xE0DD;
            if (element == 0xE000) {
                if (length != undefinedLength && length > reader.remaining())
                    return Nesting::malformed;
                open.push_back({false, length == undefinedLength, reader.position() + length});
                continue;
            }
            if (!(closesItem || closesSequence) || open.empty() || !open.back().undefined
                || open.back().sequence != closesSequence)
                return Nesting::malformed;
            sequences -= closesSequence ? 1 : 0;
            open.pop_back();
            continue;
        }
        Uint32 length;
        if (xfer.isExplicitVR()) {
            const std::string vr = reader.text(2);
            if (!isVR(vr))
                return Nesting::malformed;
            if (hasShortLength(vr)) {
                length = reader.u16();
            } else {
                if (!reader.has(6))
                    return Nesting::malformed;
                reader.skip(2);
                length = reader.u32();
            }
        } else {
            length = reader.u32();
        }
        // Whatever holds items is read as a sequence by DCMTK, whatever its VR says.
        if (length == undefinedLength || (length >= 8 && reader.atItem())) {
            if (++sequences > limit)
                return Nesting::tooDeep;
            if (length != undefinedLength && length > reader.remaining())
                return Nesting::malformed;
            open.push_back({true, length == undefinedLength, reader.position() + length});
            continue;
        }
        if (length > reader.remaining())
            return Nesting::malformed;
        reader.skip(length);
    }
}

OFCondition receiveDataSet(T_ASC_Association *association, int timeout,
                           T_ASC_PresentationContextID &presID, DcmDataset *&dataset,
                           const char *what)
{
    dataset = NULL;
    MemoryOutputStream stream;
    OFCondition cond = DIMSE_receiveDataSetInFile(association, DIMSE_NONBLOCKING, timeout, &presID,
                                                  &stream, NULL, NULL);
    if (stream.received().full())
        return refused(what, "data set larger than 16 MB");
    if (cond.bad())
        return cond;
    const std::string &bytes = stream.received().bytes;
    const E_TransferSyntax xfer = association_access::transferSyntaxOf(association, presID);
    switch (nestingOf(bytes, xfer, maxNestingDepth)) {
    case Nesting::tooDeep:
        return refused(what, "data set nested deeper than 32 sequences");
    case Nesting::malformed:
        return refused(what, "data set not well-formed");
    case Nesting::within:
        break;
    }
    DcmInputBufferStream in;
    in.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
    in.setEos();
    dataset = new DcmDataset;
    dataset->transferInit();
    cond = dataset->read(in, xfer);
    dataset->transferEnd();
    if (cond.bad()) {
        delete dataset;
        dataset = NULL;
    }
    return cond;
}

// A descriptor of the watchdog's own for the association's socket. DCMTK closes its own when
// the peer aborts, and the system may then hand that number to any file or socket opened
// meanwhile; shutting down the duplicate reaches only this connection, whatever DCMTK did.
static int duplicateOfSocket(T_ASC_Association *association)
{
    const int socket = association_access::socketOf(association);
    return socket < 0 ? -1 : fcntl(socket, F_DUPFD_CLOEXEC, 0);
}

Watchdog::Watchdog(T_ASC_Association *association)
    : socket_(duplicateOfSocket(association)),
      thread_(&Watchdog::watch, this)
{
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
    if (socket_ >= 0)
        ::close(socket_);
}

void Watchdog::armFor(double seconds)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        deadline_ = std::chrono::steady_clock::now()
                    + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(seconds));
        armed_ = true;
    }
    changed_.notify_one();
}

bool Watchdog::expired() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return expired_;
}

void Watchdog::watch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!armed_) {
            changed_.wait(lock);
        } else if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ && !stopping_
                   && std::chrono::steady_clock::now() >= deadline_) {
            // Wakes DCMTK from whatever read or write it is blocked in; the connection itself
            // is closed later by the association's owner.
            if (socket_ >= 0)
                ::shutdown(socket_, SHUT_RDWR);
            expired_ = true;
            armed_ = false;
        }
    }
}

} // namespace wlscu_detail
