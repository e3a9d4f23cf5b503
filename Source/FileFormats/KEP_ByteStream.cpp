#include "KEP_ByteStream.h"

#include <algorithm>
#include <cstring>

TFileByteStream::TFileByteStream(const std::string& FileName) {
    FFile = std::fopen(FileName.c_str(), "rb");
    if (!FFile) throw EKEPError("Cannot open file: " + FileName);
    if (std::fseek(FFile, 0, SEEK_END) == 0) {
        const long size = std::ftell(FFile);
        FSize = size > 0 ? size : 0;
    }
    std::fseek(FFile, 0, SEEK_SET);
}

TFileByteStream::~TFileByteStream() {
    if (FFile) std::fclose(FFile);
}

std::size_t TFileByteStream::Read(void* Buffer, std::size_t Count) {
    const std::size_t got = std::fread(Buffer, 1, Count, FFile);
    FPosition += static_cast<std::int64_t>(got);
    return got;
}

std::int64_t TFileByteStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    std::int64_t base = 0;
    if (Origin == TSeekOrigin::soCurrent)
        base = FPosition;
    else if (Origin == TSeekOrigin::soEnd)
        base = FSize;
    const std::int64_t target = std::clamp<std::int64_t>(base + Offset, 0, FSize);
    if (std::fseek(FFile, static_cast<long>(target), SEEK_SET) == 0) FPosition = target;
    return FPosition;
}

std::size_t TMemoryByteStream::Read(void* Buffer, std::size_t Count) {
    const std::size_t left = FData.size() - static_cast<std::size_t>(FPosition);
    const std::size_t n = std::min(Count, left);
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
