#include "raw_encoding.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcostrmb.h>

#include <algorithm>
#include <vector>

namespace {

const Uint32 undefinedLength = 0xFFFFFFFF;
const unsigned long defaultMaxPDU = 16384;
const size_t pdvHeaderLength = 6; // item length, context ID, message control header

// Tags and lengths in the byte order and VR style of one transfer syntax.
class ElementWriter
{
public:
    ElementWriter(E_TransferSyntax transferSyntax, std::string &out)
        : explicitVR_(DcmXfer(transferSyntax).isExplicitVR()),
          bigEndian_(DcmXfer(transferSyntax).isBigEndian()), out_(out)
    {
    }

    void sequenceWithUndefinedLength(const DcmTagKey &tag)
    {
        writeTag(tag);
        if (explicitVR_)
            out_.append("SQ\0\0", 4); // SQ has two reserved bytes before its 32-bit length
        write32(undefinedLength);
    }

    // Item, item delimitation and sequence delimitation carry no VR (PS3.5 7.5).
    void marker(const DcmTagKey &tag, Uint32 length)
    {
        writeTag(tag);
        write32(length);
    }

private:
    void writeTag(const DcmTagKey &tag)
    {
        write16(tag.getGroup());
        write16(tag.getElement());
    }

    void write16(Uint16 value) { writeNumber(value, 2); }
    void write32(Uint32 value) { writeNumber(value, 4); }

    void writeNumber(Uint32 value, int size)
    {
        for (int i = 0; i < size; ++i) {
            const int byte = bigEndian_ ? size - 1 - i : i;
            out_.push_back(static_cast<char>((value >> (8 * byte)) & 0xFF));
        }
    }

    bool explicitVR_;
    bool bigEndian_;
    std::string &out_;
};

std::string encode(DcmDataset &dataset, E_TransferSyntax transferSyntax,
                   E_GrpLenEncoding groupLength)
{
    std::vector<char> buffer(65536);
    DcmOutputBufferStream stream(buffer.data(), buffer.size());
    std::string bytes;
    dataset.transferInit();
    OFCondition cond;
    do {
        // The stream asks to be emptied whenever its buffer is full.
        cond = dataset.write(stream, transferSyntax, EET_ExplicitLength, NULL, groupLength);
        void *written = nullptr;
        offile_off_t length = 0;
        stream.flushBuffer(written, length);
        bytes.append(static_cast<const char *>(written), static_cast<size_t>(length));
    } while (cond == EC_StreamNotifyClient);
    dataset.transferEnd();
    return bytes;
}

void appendBigEndian32(std::string &out, size_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

} // namespace

std::string nestedSequences(const DcmTagKey &tag, int depth, E_TransferSyntax transferSyntax)
{
    std::string bytes;
    ElementWriter writer(transferSyntax, bytes);
    for (int level = 0; level < depth; ++level) {
        writer.sequenceWithUndefinedLength(tag);
        writer.marker(DCM_Item, undefinedLength);
    }
    for (int level = 0; level < depth; ++level) {
        writer.marker(DCM_ItemDelimitationItem, 0);
        writer.marker(DCM_SequenceDelimitationItem, 0);
    }
    return bytes;
}

std::string encodeDataset(DcmDataset &dataset, E_TransferSyntax transferSyntax)
{
    return encode(dataset, transferSyntax, EGL_recalcGL);
}

std::string encodeCommandSet(DcmDataset &commandSet)
{
    return encode(commandSet, EXS_LittleEndianImplicit, EGL_withGL);
}

std::string pDataPDUs(T_ASC_PresentationContextID presID, bool commandSet,
                      const std::string &bytes, unsigned long maxPDU)
{
    const size_t fragmentLength =
        std::max<unsigned long>(maxPDU == 0 ? defaultMaxPDU : maxPDU, 256) - pdvHeaderLength;
    std::string pdus;
    size_t offset = 0;
    do {
        const size_t length = std::min(fragmentLength, bytes.size() - offset);
        const bool last = offset + length == bytes.size();
        pdus += '\x04'; // P-DATA-TF
        pdus += '\0';
        appendBigEndian32(pdus, length + pdvHeaderLength);
        appendBigEndian32(pdus, length + 2);
        pdus += static_cast<char>(presID);
        // PS3.8 E.2: bit 0 command set or data set, bit 1 last fragment.
        pdus += static_cast<char>((commandSet ? 0x01 : 0x00) | (last ? 0x02 : 0x00));
        pdus.append(bytes, offset, length);
        offset += length;
    } while (offset < bytes.size());
    return pdus;
}
