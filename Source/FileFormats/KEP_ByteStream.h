// Seekable byte sources for the MPEG audio reader: an abstract stream with the four operations the
// bit stream needs (read, seek, size, position), a read-only file stream and a memory stream.
// Not thread-safe; one reader thread uses a stream at a time. Failures of the file stream's own
// open escape as EKEPError with the text "Cannot open file: <name>".
#pragma once

#include "KEP_Types.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TByteStream : public TObject {
public:
    // Reads up to Count bytes into Buffer; returns the number read (less only at the end).
    virtual std::size_t Read(void* Buffer, std::size_t Count) = 0;
    // Moves the position; the result is clamped to 0..Size(). Returns the new position.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
    virtual std::int64_t Size() const = 0;
    virtual std::int64_t Position() const = 0;
};

// A file opened read-only; other processes may read and write it meanwhile. It is read in blocks
// of BlockSize bytes; reads and seeks within the block in hand cost no system call, so that the
// frame search can step back and forth cheaply.
class TFileByteStream : public TByteStream {
public:
    explicit TFileByteStream(const std::string& FileName);
    ~TFileByteStream() override;
    TFileByteStream(const TFileByteStream&) = delete;
    TFileByteStream& operator=(const TFileByteStream&) = delete;

    std::size_t Read(void* Buffer, std::size_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() const override { return FSize; }
    std::int64_t Position() const override { return FPosition; }

    static constexpr std::size_t BlockSize = 1 << 16;

private:
    bool FillBlock();

    std::FILE* FFile = nullptr;
    std::int64_t FSize = 0;
    std::int64_t FPosition = 0;
    std::vector<std::uint8_t> FBlock;
    std::int64_t FBlockStart = 0; // file offset of FBlock[0]
    std::size_t FBlockFill = 0;   // valid bytes in FBlock
};

// A view of bytes held elsewhere; the bytes must outlive the stream.
class TMemoryByteStream : public TByteStream {
public:
    explicit TMemoryByteStream(std::span<const std::uint8_t> Data) : FData(Data) {}

    std::size_t Read(void* Buffer, std::size_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() const override { return static_cast<std::int64_t>(FData.size()); }
    std::int64_t Position() const override { return FPosition; }

private:
    std::span<const std::uint8_t> FData;
    std::int64_t FPosition = 0;
};
