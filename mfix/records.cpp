/*
 * Opens regular files and turns 512-byte records of big-endian numbers into host values. InputFile
 * just holds a descriptor and its size, while RecordStream keeps its own position and hands it to
 * positioned reads, so the descriptor's offset plays no part. Typed and array reads go through
 * ReadBytes, which checks the size taken at open, calls ReadAt and moves the position only on
 * success; the byte order is converted afterwards. A failure stays in error_ and stops later reads
 * and skips until Open clears it.
 */
#include "records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "byteorder.h"
#include "hugepages.h"

namespace mfix {

void FromBigEndianInt32(int32_t& value) { BigEndianInPlace<int32_t>(&value, 1); }
void FromBigEndianReal64(double& value) { BigEndianInPlace<double>(&value, 1); }
void FromBigEndianReal32(float& value) { BigEndianInPlace<float>(&value, 1); }

void DecodeInt32(const unsigned char* bytes, int32_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = LoadBigEndian<int32_t>(bytes + 4 * i);
}

// The source need not lie on an eight-byte boundary: in a dimension record with 17 integers, the
// second real starts at byte 4 * 17 + 8 = 76.
void DecodeReal64(const unsigned char* bytes, double* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = LoadBigEndian<double>(bytes + 8 * i);
}

void DecodeReal32(const unsigned char* bytes, float* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = LoadBigEndian<float>(bytes + 4 * i);
}

// Adding the remainder as a separate step avoids n + k - 1, which could overflow for a huge n. For
// k = 128, n = 128 gives 1, n = 129 gives 2 and n = 0 gives 0.
int64_t RecordsFor(int64_t n, int64_t k) { return n / k + (n % k != 0 ? 1 : 0); }

int64_t ReadAt(int fd, void* dest, int64_t n, int64_t offset) {
  auto* out = static_cast<unsigned char*>(dest);
  int64_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, out + done, static_cast<size_t>(n - done), static_cast<off_t>(offset + done));
    if (got < 0) {
      // A signal arrived before any byte was read, so the same range is asked for again. Other
      // errors end the loop, and the caller sees a short count just as at the end of the file.
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

namespace {

// Opens `path` for reading only if it is a regular file. The open itself
// never waits: a named pipe or a device is opened without blocking, seen by
// fstat and closed again.
int OpenRegularFile(const std::string& path, int64_t& size, OpenStatus& status, int* error = nullptr) {
  size = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    status = OpenStatus::CannotOpen;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved before close, which may overwrite errno.
    if (error != nullptr) *error = errno;
    ::close(fd);
    status = OpenStatus::CannotOpen;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    status = OpenStatus::NotRegularFile;
    return -1;
  }
  // Non-blocking mode was wanted only for the open. If the flags cannot be read they are left
  // alone, since -1 is not a set of flags to write back.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  size = static_cast<int64_t>(st.st_size);
  status = OpenStatus::Opened;
  return fd;
}

}  // namespace

const char* OpenProblem(OpenStatus status) {
  switch (status) {
    case OpenStatus::Opened:
      return "";
    case OpenStatus::NotRegularFile:
      return "not a regular file";
    case OpenStatus::CannotOpen:
      break;
  }
  return "could not open file";
}

std::string ErrorText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);  // the GNU strerror_r: the text, maybe not in buffer
}

InputFile::~InputFile() { Close(); }

void InputFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  status_ = OpenStatus::CannotOpen;
  size_ = 0;
  error_ = 0;
}

bool InputFile::Open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  error_ = 0;
  fd_ = OpenRegularFile(path, size_, status_, &error_);
  return fd_ >= 0;
}

RecordStream::~RecordStream() { Close(); }

bool RecordStream::Open(const std::string& path) {
  Close();
  fd_ = OpenRegularFile(path, size_, status_);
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

// Words the failure as a predicate, since ReadRestartHeader puts the path in front. For 1000 bytes
// at position 512, wanting 512 gives "record 2 of 2", counting the partial record; wanting 1024
// gives "needs 2 records from record 2, the file has 1", counting whole records only.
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
    // Callers such as ReadInt32 decode the buffer without looking at the result first, so it must
    // hold zeros rather than leftover stack bytes.
    std::memset(dest, 0, static_cast<size_t>(n));
    return false;
  }
  // The range lay inside the file as measured at open, so a short count here means a read error or
  // a file that has shrunk since.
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
  // The division drops a partial last record: with 1000 bytes left, one record fits and two do
  // not.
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
  // Nothing is read; the next ReadBytes simply starts from the new position.
  pos_ += n;
  return true;
}

bool RecordStream::SkipRecords(int64_t n, const char* what) {
  // Returns before Fits, which would fail the stream on a negative count.
  if (n <= 0) return ok();
  if (!Fits(n, what)) return false;
  pos_ += n * kRecordBytes;
  return true;
}

namespace {

// The records are read straight into the vector's storage and decoded in
// place: no second buffer of the array's size.
template <typename Value>
bool ReadBlocked(RecordStream& in, std::vector<Value>& out, int64_t n, int64_t perRecord, const char* what) {
  if (n < 0) {
    in.Fail(std::string("has a negative count for ") + what);
    return false;
  }
  int64_t records = RecordsFor(n, perRecord);
  if (!in.Fits(records, what)) return false;
  // Ties perRecord to the element size, so that records * perRecord values fill exactly the bytes
  // read below.
  static_assert(kIntsPerRecord * sizeof(int32_t) == kRecordBytes && kRealsPerRecord * sizeof(double) == kRecordBytes);
  std::vector<Value> values;
  // The order matters: reserve allocates without writing, so the advice is given before resize
  // fills the storage with zeros and touches its pages.
  values.reserve(static_cast<size_t>(records * perRecord));
  AdviseHugePages(values.data(), values.capacity() * sizeof(Value));
  values.resize(static_cast<size_t>(records * perRecord));
  if (!in.ReadSpan(values.data(), records * kRecordBytes, what)) return false;
  // Only the n real values are converted; the padding of the last record is read, then cut off.
  // For 65 doubles, two records bring in 128 values and 65 remain.
  BigEndianInPlace<Value>(values.data(), static_cast<size_t>(n));
  values.resize(static_cast<size_t>(n));
  // The caller's vector is replaced only here, so a failed read leaves it as it was.
  out = std::move(values);
  return true;
}

}  // namespace

bool RecordStream::ReadInt32Array(std::vector<int32_t>& out, int64_t n, const char* what) {
  return ReadBlocked<int32_t>(*this, out, n, kIntsPerRecord, what);
}

bool RecordStream::ReadReal64Array(std::vector<double>& out, int64_t n, const char* what) {
  return ReadBlocked<double>(*this, out, n, kRealsPerRecord, what);
}

}  // namespace mfix
