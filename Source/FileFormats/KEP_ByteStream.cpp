/*
 * Serves reads and seeks from a file through one block buffer, or from memory directly. In the
 * file stream, Seek changes only FPosition; the file itself is touched when Read finds that
 * position outside the block in hand and calls FillBlock. Both streams keep the position within 0
 * to the size.
 */
#include "KEP_ByteStream.h"

#include "KEP_PlatformPaths.h"

#include <algorithm>
#include <cstring>

TFileByteStream::TFileByteStream(const std::string& FileName) : FBlock(BlockSize) {
    FFile = OpenFile(FileName, "rb");
    if (!FFile) throw EKEPError("Cannot open file: " + FileName);
    // The stream reads whole blocks itself; a second buffer inside stdio would only copy.
    std::setvbuf(FFile, nullptr, _IONBF, 0);
    // The size is measured once, so bytes appended later are not seen. If the end cannot be
    // reached, FSize stays 0 and the stream reads as empty.
    if (SeekFile(FFile, 0, SEEK_END)) {
        const std::int64_t size = TellFile(FFile);
        FSize = size > 0 ? size : 0;
    }
    SeekFile(FFile, 0, SEEK_SET);
}

TFileByteStream::~TFileByteStream() {
    if (FFile) std::fclose(FFile);
}

// Loads the block that holds FPosition; false at the end of the file or on a read error.
bool TFileByteStream::FillBlock() {
    if (FPosition >= FSize) return false;
    if (!SeekFile(FFile, FPosition, SEEK_SET)) return false;
    // The block starts at the requested position, not at a multiple of BlockSize. A failed read
    // leaves a fill of 0, so old bytes are never served under the new start.
    FBlockStart = FPosition;
    FBlockFill = std::fread(FBlock.data(), 1, FBlock.size(), FFile);
    return FBlockFill > 0;
}

std::size_t TFileByteStream::Read(void* Buffer, std::size_t Count) {
    auto* out = static_cast<std::uint8_t*>(Buffer);
    std::size_t done = 0;
    while (done < Count) {
        const std::int64_t offset = FPosition - FBlockStart;
        // A negative offset means a seek back before the block. After a successful fill the offset
        // is 0 and below the fill, so the retry always copies something.
        if (offset < 0 || offset >= static_cast<std::int64_t>(FBlockFill)) {
            if (!FillBlock()) break;
            continue;
        }
        const std::size_t n = std::min(Count - done, FBlockFill - static_cast<std::size_t>(offset));
        std::memcpy(out + done, FBlock.data() + offset, n);
        done += n;
        FPosition += static_cast<std::int64_t>(n);
    }
    return done;
}

std::int64_t TFileByteStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    std::int64_t base = 0;
    if (Origin == TSeekOrigin::soCurrent)
        base = FPosition;
    else if (Origin == TSeekOrigin::soEnd)
        base = FSize;
    // With a size of 100, soEnd with -10 gives 90 and with +5 gives 100.
    FPosition = std::clamp<std::int64_t>(base + Offset, 0, FSize);
    return FPosition;
}

std::size_t TMemoryByteStream::Read(void* Buffer, std::size_t Count) {
    // Cannot wrap below 0, since Seek clamps to the size and Read advances by no more than what is
    // left.
    const std::size_t left = FData.size() - static_cast<std::size_t>(FPosition);
    const std::size_t n = std::min(Count, left);
    // An empty view may have a null data pointer, which memcpy must not get even for 0 bytes.
    if (n > 0) std::memcpy(Buffer, FData.data() + FPosition, n);
    FPosition += static_cast<std::int64_t>(n);
    return n;
}

std::int64_t TMemoryByteStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    std::int64_t base = 0;
    if (Origin == TSeekOrigin::soCurrent)
        base = FPosition;
    else if (Origin == TSeekOrigin::soEnd)
        base = Size();
    FPosition = std::clamp<std::int64_t>(base + Offset, 0, Size());
    return FPosition;
}
