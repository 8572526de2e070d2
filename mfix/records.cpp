#include "records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace mfix {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

namespace {

template <typename Word>
Word LoadBigEndian(const unsigned char* p) {
  Word w = 0;
  for (size_t i = 0; i < sizeof(Word); ++i) w = static_cast<Word>((w << 8) | p[i]);
  return w;
}

template <typename Word, typename Value>
void SwapInPlace(Value& value) {
  unsigned char bytes[sizeof(Value)];
  std::memcpy(bytes, &value, sizeof(Value));
  Word w = LoadBigEndian<Word>(bytes);
  std::memcpy(&value, &w, sizeof(Value));
}

}  // namespace

void FromBigEndianInt32(int32_t& value) { SwapInPlace<uint32_t>(value); }
void FromBigEndianReal64(double& value) { SwapInPlace<uint64_t>(value); }
void FromBigEndianReal32(float& value) { SwapInPlace<uint32_t>(value); }

void DecodeInt32(const unsigned char* bytes, int32_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t w = LoadBigEndian<uint32_t>(bytes + 4 * i);
    std::memcpy(out + i, &w, 4);
  }
}

void DecodeReal64(const unsigned char* bytes, double* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint64_t w = LoadBigEndian<uint64_t>(bytes + 8 * i);
    std::memcpy(out + i, &w, 8);
  }
}

void DecodeReal32(const unsigned char* bytes, float* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t w = LoadBigEndian<uint32_t>(bytes + 4 * i);
    std::memcpy(out + i, &w, 4);
  }
}

int64_t RecordsFor(int64_t n, int64_t k) { return n / k + (n % k != 0 ? 1 : 0); }

int64_t ReadAt(int fd, void* dest, int64_t n, int64_t offset) {
  auto* out = static_cast<unsigned char*>(dest);
  int64_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, out + done, static_cast<size_t>(n - done), static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

namespace {

int OpenRegularFile(const std::string& path, int64_t& size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  return fd;
}

}  // namespace

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::Open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = OpenRegularFile(path, size_);
  return fd_ >= 0;
}

RecordStream::~RecordStream() { Close(); }

bool RecordStream::Open(const std::string& path) {
  Close();
  fd_ = OpenRegularFile(path, size_);
  pos_ = 0;
  error_.clear();
  return fd_ >= 0;
}

void RecordStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RecordStream::Fail(const std::string& message) {
  if (error_.empty()) error_ = message;
}

void RecordStream::FailAtEnd(const char* what, int64_t bytesWanted) {
  if (size_ == 0) {
    Fail("is empty");
    return;
  }
  std::string where = "record " + std::to_string(pos_ / kRecordBytes + 1) + " of " +
                      std::to_string(RecordsFor(size_, kRecordBytes));
  if (bytesWanted > kRecordBytes) {
    where = "needs " + std::to_string(RecordsFor(bytesWanted, kRecordBytes)) + " records from record " +
            std::to_string(pos_ / kRecordBytes + 1) + ", the file has " + std::to_string(size_ / kRecordBytes);
  }
  Fail(std::string("ends inside ") + what + " (" + where + ")");
}

bool RecordStream::ReadBytes(void* dest, int64_t n, const char* what) {
  if (!ok() || n > size_ - pos_) {
    if (ok()) FailAtEnd(what, n);
    std::memset(dest, 0, static_cast<size_t>(n));
    return false;
  }
  if (ReadAt(fd_, dest, n, pos_) != n) {
    Fail(std::string("cannot read ") + what);
    std::memset(dest, 0, static_cast<size_t>(n));
    return false;
  }
  pos_ += n;
  return true;
}

bool RecordStream::Fits(int64_t records, const char* what) {
  if (!ok()) return false;
  if (records < 0) {
    Fail(std::string("has a negative count for ") + what);
    return false;
  }
  if (records > (size_ - pos_) / kRecordBytes) {
    FailAtEnd(what, records * kRecordBytes);
    return false;
  }
  return true;
}

bool RecordStream::ReadRecord(unsigned char* record, const char* what) {
  return ReadBytes(record, kRecordBytes, what);
}

bool RecordStream::ReadInt32(int32_t& value, const char* what) {
  unsigned char bytes[4];
  bool good = ReadBytes(bytes, 4, what);
  DecodeInt32(bytes, &value, 1);
  return good;
}

bool RecordStream::ReadReal64(double& value, const char* what) {
  unsigned char bytes[8];
  bool good = ReadBytes(bytes, 8, what);
  DecodeReal64(bytes, &value, 1);
  return good;
}

bool RecordStream::SkipBytes(int64_t n, const char* what) {
  if (!ok()) return false;
  if (n <= 0) return true;
  if (n > size_ - pos_) {
    FailAtEnd(what, n);
    return false;
  }
  pos_ += n;
  return true;
}

bool RecordStream::SkipRecords(int64_t n, const char* what) {
  if (n <= 0) return ok();
  if (!Fits(n, what)) return false;
  pos_ += n * kRecordBytes;
  return true;
}

namespace {

// Big-endian words to host order, in place.
template <typename Word>
void SwapInPlace(unsigned char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    Word w;
    std::memcpy(&w, bytes + sizeof(Word) * i, sizeof(Word));
    if constexpr (std::endian::native == std::endian::little) {
      if constexpr (sizeof(Word) == 4)
        w = __builtin_bswap32(w);
      else
        w = __builtin_bswap64(w);
    }
    std::memcpy(bytes + sizeof(Word) * i, &w, sizeof(Word));
  }
}

// The records are read straight into the vector's storage and decoded in
// place: no second buffer of the array's size.
template <typename Value, typename Word>
bool ReadBlocked(RecordStream& in, std::vector<Value>& out, int64_t n, int64_t perRecord, const char* what) {
  static_assert(sizeof(Value) == sizeof(Word));
  if (n < 0) {
    in.Fail(std::string("has a negative count for ") + what);
    return false;
  }
  int64_t records = RecordsFor(n, perRecord);
  if (!in.Fits(records, what)) return false;
  static_assert(kIntsPerRecord * sizeof(int32_t) == kRecordBytes && kRealsPerRecord * sizeof(double) == kRecordBytes);
  std::vector<Value> values(static_cast<size_t>(records * perRecord));
  if (!in.ReadSpan(values.data(), records * kRecordBytes, what)) return false;
  SwapInPlace<Word>(reinterpret_cast<unsigned char*>(values.data()), static_cast<size_t>(n));
  values.resize(static_cast<size_t>(n));
  out = std::move(values);
  return true;
}

}  // namespace

bool RecordStream::ReadInt32Array(std::vector<int32_t>& out, int64_t n, const char* what) {
  return ReadBlocked<int32_t, uint32_t>(*this, out, n, kIntsPerRecord, what);
}

bool RecordStream::ReadReal64Array(std::vector<double>& out, int64_t n, const char* what) {
  return ReadBlocked<double, uint64_t>(*this, out, n, kRealsPerRecord, what);
}

}  // namespace mfix
