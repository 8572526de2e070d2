#pragma once
// 512-byte records of big-endian numbers: the unit of every MFIX restart and
// SPx file. Byte order is converted through byteorder.h.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mfix {

constexpr int kRecordBytes = 512;
constexpr int kIntsPerRecord = 128;
constexpr int kRealsPerRecord = 64;
constexpr int kSinglesPerRecord = 128;

// Conversions of one value as read from a file to the host's byte order.
void FromBigEndianInt32(int32_t& value);
void FromBigEndianReal64(double& value);
void FromBigEndianReal32(float& value);

// Decode n big-endian values from raw bytes.
void DecodeInt32(const unsigned char* bytes, int32_t* out, size_t n);
void DecodeReal64(const unsigned char* bytes, double* out, size_t n);
void DecodeReal32(const unsigned char* bytes, float* out, size_t n);

// Records taken by a blocked array of n values at k to a record: n / k
// truncated toward zero, plus one when a remainder is left.
int64_t RecordsFor(int64_t n, int64_t k);

// How opening a file went. Only regular files are opened: a named pipe or a
// device in place of a run's file would make every read wait or never end.
enum class OpenStatus { Opened, CannotOpen, NotRegularFile };
// "could not open file" or "not a regular file" ("" when opened).
const char* OpenProblem(OpenStatus status);
// The system's text for an errno value (thread-safe).
std::string ErrorText(int error);

// An open MFIX file read record by record from the front. Every read is
// checked against the file's size: the first read that would pass the end
// marks the stream failed, delivers zeros, and every later read does
// nothing. The failure names the item being read and where the file ended.
class RecordStream {
 public:
  RecordStream() = default;
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  bool Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  OpenStatus Status() const { return status_; }
  void Close();

  int64_t SizeBytes() const { return size_; }
  int64_t TotalRecords() const { return size_ / kRecordBytes; }
  // Position in bytes and in whole records from the start.
  int64_t Position() const { return pos_; }
  int64_t RecordIndex() const { return pos_ / kRecordBytes; }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // Marks the stream failed with a message (the first message is kept).
  void Fail(const std::string& message);

  // One whole record into `record` (512 bytes); zeros past the end.
  bool ReadRecord(unsigned char* record, const char* what);
  // Values inside a record, for records that mix types.
  bool ReadInt32(int32_t& value, const char* what);
  bool ReadReal64(double& value, const char* what);
  bool SkipBytes(int64_t n, const char* what);
  // Step over n whole records; n <= 0 steps over nothing.
  bool SkipRecords(int64_t n, const char* what);
  // Blocked arrays of n values from a fresh record. The vector is sized to
  // n only after the records are known to lie inside the file.
  bool ReadInt32Array(std::vector<int32_t>& out, int64_t n, const char* what);
  bool ReadReal64Array(std::vector<double>& out, int64_t n, const char* what);
  // n raw bytes in one read (zeros past the end).
  bool ReadSpan(void* dest, int64_t n, const char* what) { return ReadBytes(dest, n, what); }
  // Check that n more records lie in the file before believing a count.
  bool Fits(int64_t records, const char* what);

 private:
  bool ReadBytes(void* dest, int64_t n, const char* what);
  void FailAtEnd(const char* what, int64_t bytesWanted);

  int fd_ = -1;
  OpenStatus status_ = OpenStatus::CannotOpen;
  int64_t size_ = 0;
  int64_t pos_ = 0;
  std::string error_;
};

// Reads `n` bytes at `offset` of an open file descriptor with as few system
// calls as it takes. Returns the bytes actually read (short at end of file).
int64_t ReadAt(int fd, void* dest, int64_t n, int64_t offset);

// A read-only regular file opened for positioned reads; closed on
// destruction.
class InputFile {
 public:
  InputFile() = default;
  explicit InputFile(const std::string& path) { Open(path); }
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  OpenStatus Status() const { return status_; }
  // The errno of an open that failed (CannotOpen); 0 otherwise.
  int Error() const { return error_; }
  int fd() const { return fd_; }
  int64_t SizeBytes() const { return size_; }

 private:
  int fd_ = -1;
  OpenStatus status_ = OpenStatus::CannotOpen;
  int64_t size_ = 0;
  int error_ = 0;
};

}  // namespace mfix
