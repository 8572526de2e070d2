// 512-byte records of big-endian numbers: byte order, blocked arrays and
// where each read leaves the stream, and record counts.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byteorder.h"
#include "records.h"
#include "support.h"

namespace {

using testsupport::ScratchDir;

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutBig32(unsigned char* p, uint32_t w) { mfix::StoreBigEndian(p, w); }
void PutBig64(unsigned char* p, uint64_t w) { mfix::StoreBigEndian(p, w); }

TEST(Records, BigEndianBytesDecodeToHostValues) {
  const unsigned char five[] = {0x00, 0x00, 0x00, 0x05};
  const unsigned char minusTwo[] = {0xFF, 0xFF, 0xFF, 0xFE};
  const unsigned char bigOrder[] = {0x01, 0x02, 0x03, 0x04};
  const unsigned char realOne[] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  const unsigned char realMinusTwoAndAHalf[] = {0xC0, 0x04, 0, 0, 0, 0, 0, 0};
  const unsigned char singleOne[] = {0x3F, 0x80, 0x00, 0x00};

  int32_t ints[3];
  mfix::DecodeInt32(five, ints, 1);
  mfix::DecodeInt32(minusTwo, ints + 1, 1);
  mfix::DecodeInt32(bigOrder, ints + 2, 1);
  EXPECT_EQ(ints[0], 5);
  EXPECT_EQ(ints[1], -2);
  EXPECT_EQ(ints[2], 0x01020304);

  double reals[2];
  mfix::DecodeReal64(realOne, reals, 1);
  mfix::DecodeReal64(realMinusTwoAndAHalf, reals + 1, 1);
  EXPECT_EQ(reals[0], 1.0);
  EXPECT_EQ(reals[1], -2.5);

  float single = 0.0f;
  mfix::DecodeReal32(singleOne, &single, 1);
  EXPECT_EQ(single, 1.0f);

  // The in-place conversions of a value copied straight from the file.
  int32_t i32;
  std::memcpy(&i32, minusTwo, 4);
  mfix::FromBigEndianInt32(i32);
  EXPECT_EQ(i32, -2);
  double r64;
  std::memcpy(&r64, realOne, 8);
  mfix::FromBigEndianReal64(r64);
  EXPECT_EQ(r64, 1.0);
  float r32;
  std::memcpy(&r32, singleOne, 4);
  mfix::FromBigEndianReal32(r32);
  EXPECT_EQ(r32, 1.0f);
}

// Blocked arrays always start on a fresh record and take whole records: the
// stream must land on the next record boundary after each one.
TEST(Records, BlockedIntArraysTakeWholeRecords) {
  ScratchDir dir;
  // Word w of the file holds w, so every value tells where it came from.
  std::vector<unsigned char> bytes(5 * 512);
  for (uint32_t w = 0; w < bytes.size() / 4; ++w) PutBig32(bytes.data() + 4 * w, w);
  WriteBytes(dir / "ints", bytes);

  mfix::RecordStream in;
  ASSERT_TRUE(in.Open(dir / "ints"));
  struct Step {
    int64_t n;
    int32_t firstValue;
    int64_t positionAfter;
  };
  const Step steps[] = {{0, -1, 0}, {1, 0, 512}, {128, 128, 1024}, {129, 256, 2048}, {0, -1, 2048}};
  for (const Step& s : steps) {
    SCOPED_TRACE("n = " + std::to_string(s.n));
    std::vector<int32_t> v;
    ASSERT_TRUE(in.ReadInt32Array(v, s.n, "ints"));
    ASSERT_EQ(v.size(), static_cast<size_t>(s.n));
    for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], s.firstValue + static_cast<int32_t>(i));
    EXPECT_EQ(in.Position(), s.positionAfter);
  }
  EXPECT_TRUE(in.ok());
}

TEST(Records, BlockedRealArraysTakeWholeRecords) {
  ScratchDir dir;
  // Slot j (8 bytes) of the file holds the real j.
  std::vector<unsigned char> bytes(4 * 512);
  for (size_t j = 0; j < bytes.size() / 8; ++j) {
    const double value = static_cast<double>(j);
    uint64_t w;
    std::memcpy(&w, &value, 8);
    PutBig64(bytes.data() + 8 * j, w);
  }
  WriteBytes(dir / "reals", bytes);

  mfix::RecordStream in;
  ASSERT_TRUE(in.Open(dir / "reals"));
  struct Step {
    int64_t n;
    double firstValue;
    int64_t positionAfter;
  };
  // Three reals use up a whole record; 64 fill one; 65 spill into a second.
  const Step steps[] = {{0, 0, 0}, {3, 0, 512}, {64, 64, 1024}, {65, 128, 2048}};
  for (const Step& s : steps) {
    SCOPED_TRACE("n = " + std::to_string(s.n));
    std::vector<double> v;
    ASSERT_TRUE(in.ReadReal64Array(v, s.n, "reals"));
    ASSERT_EQ(v.size(), static_cast<size_t>(s.n));
    for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], s.firstValue + static_cast<double>(i));
    EXPECT_EQ(in.Position(), s.positionAfter);
  }
}

// A read that would pass the end delivers zeros, leaves the vector alone and
// stops the stream; every later read does nothing.
TEST(Records, AReadPastTheEndGivesZerosAndStopsTheStream) {
  ScratchDir dir;
  std::vector<unsigned char> bytes(2 * 512 + 6, 0xEE);
  WriteBytes(dir / "short", bytes);

  mfix::RecordStream in;
  ASSERT_TRUE(in.Open(dir / "short"));
  EXPECT_EQ(in.TotalRecords(), 2);
  std::vector<int32_t> v = {7, 7};
  EXPECT_FALSE(in.ReadInt32Array(v, 129 * 2, "the long array"));
  EXPECT_EQ(v, (std::vector<int32_t>{7, 7}));
  EXPECT_FALSE(in.ok());
  EXPECT_NE(in.error().find("ends inside the long array"), std::string::npos) << in.error();
  EXPECT_EQ(in.Position(), 0);

  unsigned char record[512];
  std::memset(record, 0x55, sizeof record);
  EXPECT_FALSE(in.ReadRecord(record, "a record"));
  for (unsigned char b : record) ASSERT_EQ(b, 0);
  int32_t i = 99;
  EXPECT_FALSE(in.ReadInt32(i, "an int"));
  EXPECT_EQ(i, 0);
  EXPECT_EQ(in.Position(), 0);
  // The first message is the one kept.
  EXPECT_NE(in.error().find("the long array"), std::string::npos);

  // Mid-record: two whole records fit, the last six bytes hold one int but
  // not a real.
  mfix::RecordStream tail;
  ASSERT_TRUE(tail.Open(dir / "short"));
  ASSERT_TRUE(tail.SkipRecords(2, "two records"));
  EXPECT_TRUE(tail.ReadInt32(i, "an int"));
  EXPECT_EQ(i, static_cast<int32_t>(0xEEEEEEEE));
  double d = 1.0;
  EXPECT_FALSE(tail.ReadReal64(d, "a real"));
  EXPECT_EQ(d, 0.0);
  EXPECT_NE(tail.error().find("ends inside a real"), std::string::npos) << tail.error();
}

TEST(Records, RecordsForCountsPartlyFilledRecords) {
  struct Case {
    int64_t n, k, records;
  };
  const Case cases[] = {{0, 64, 0},     {1, 64, 1},     {64, 64, 1},    {65, 64, 2},
                        {1000, 128, 8}, {1024, 128, 8}, {1025, 128, 9}, {0, 128, 0}};
  for (const Case& c : cases) EXPECT_EQ(mfix::RecordsFor(c.n, c.k), c.records) << c.n << " values at " << c.k;
}

}  // namespace
