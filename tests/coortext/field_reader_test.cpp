// The reader of coordinate strings: grammar reads and the end of the text, passes over
// fields, terminated reads with their 16-bit rule, and the readings of single fields.
#include "coortext/field_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quorvantis/error.h"

namespace quorvantis {
namespace {

// ---- Grammar reads ----------------------------------------------------------------------

TEST(FieldReader, ReadsInOrderAndRepeatsTheLastFieldPastTheEnd) {
  struct Case {
    const char16_t* text;
    std::u16string fields[5];  // five reads
    bool in_text[5];
    std::int32_t position;  // after the five reads, as Next_Field answers it
  };
  const Case cases[] = {
      {u"1,2,3,", {u"1", u"2", u"3", u"3", u"3"}, {true, true, true, false, false}, 7},
      {u"1,2,3", {u"1", u"2", u"3", u"3", u"3"}, {true, true, true, false, false}, -1},
      {u"a,,b", {u"a", u"", u"b", u"b", u"b"}, {true, true, true, false, false}, -1},
      {u"", {u"", u"", u"", u"", u""}, {false, false, false, false, false}, 1},
      {u",", {u"", u"", u"", u"", u""}, {true, false, false, false, false}, 2},
      {u"1,2,3,4,5,6", {u"1", u"2", u"3", u"4", u"5"}, {true, true, true, true, true}, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    FieldReader reader(c.text);
    FieldReader present(c.text);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(reader.Next(), c.fields[i]) << "read " << i;
      EXPECT_EQ(present.Next_In_Text(), c.in_text[i]) << "read " << i;
      EXPECT_EQ(present.field(), c.fields[i]) << "read " << i;
    }
    EXPECT_EQ(reader.Position(), c.position);
    EXPECT_EQ(reader.Exhausted(), !c.in_text[4] || c.position == -1);
  }
}

// Skip(count) and Comma_After(count) against `count` plain reads.
TEST(FieldReader, SkipAndCommaAfterAgreeWithReadsOneByOne) {
  const char16_t* const texts[] = {
      u"1,22,333,4444,55555,", u"1,22,333,4444,55555", u"a,b,", u",,,,,", u"x", u"",
      // long enough for the sixteen-unit comma finder
      u"1234567890123456789,12345678901234567,1,123456789012345678,2,3,"};
  for (const char16_t* text : texts) {
    const std::u16string_view view(text);
    for (std::size_t start = 0; start <= 6; ++start) {
      for (std::size_t count = 1; count <= 7; ++count) {
        SCOPED_TRACE(testing::Message() << "text \"" << std::string(view.begin(), view.end())
                                        << "\" start " << start << " count " << count);
        FieldReader plain(view);
        for (std::size_t k = 0; k < start; ++k) plain.Next();
        FieldReader skipping = plain;
        const std::size_t comma = plain.Comma_After(count);
        bool last_in_text = false;
        for (std::size_t k = 0; k < count; ++k) last_in_text = plain.Next_In_Text();
        // The comma is the one that ended the count-th field, when that field had one.
        const bool ended_by_comma = last_in_text && plain.Position() > 0;
        EXPECT_EQ(comma, ended_by_comma ? static_cast<std::size_t>(plain.Position() - 2)
                                        : std::u16string_view::npos);
        skipping.Skip(count);
        EXPECT_EQ(skipping.Exhausted(), plain.Exhausted());
        EXPECT_EQ(skipping.Next(), plain.Next());  // also the field read last past the end
        EXPECT_EQ(skipping.Position(), plain.Position());
      }
    }
  }
}

// Three fields at once read as three reads one by one: fields, position and the field
// repeated past the end, from every place of texts whose fields fit the one pass or not
// (fewer than three commas within 32 units, a text ending without its comma or too soon).
TEST(FieldReader, ThreeFieldsAtOnceReadAsThreeReads) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 3000; ++trial) {
    std::u16string text;
    const int fields = 1 + static_cast<int>(rng() % 12);
    for (int f = 0; f < fields; ++f) {
      const std::size_t length = rng() % 5 == 0 ? rng() % 40 : rng() % 13;
      for (std::size_t k = 0; k < length; ++k)
        text.push_back(static_cast<char16_t>(u'0' + rng() % 10));
      if (f + 1 < fields || rng() % 2 == 0) text.push_back(u',');
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    FieldReader one_by_one(text);
    FieldReader at_once(text);
    for (int step = 0; step < fields / 3 + 2; ++step) {
      std::u16string_view three[3];
      at_once.Next_Three(three);
      for (const std::u16string_view field : three) ASSERT_EQ(field, one_by_one.Next());
      ASSERT_EQ(at_once.Position(), one_by_one.Position());
      ASSERT_EQ(at_once.field(), one_by_one.field());
      ASSERT_EQ(at_once.Next(), one_by_one.Next());
    }
  }
}

// Comma_After(count) over long texts, where far commas are passed by their number 32 units
// at a time: the comma found is the count-th one, for counts that end within, at the edge of
// or beyond such a step, and runs of commas (up to 32 in a step) or none.
TEST(FieldReader, CommaAfterCountsFarCommasAsReadsWould) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 400; ++trial) {
    std::u16string text;
    const std::size_t length = rng() % 300;
    const auto density =
        static_cast<unsigned>(1 + rng() % 12);  // one comma in `density` units, about
    for (std::size_t k = 0; k < length; ++k) {
      text.push_back(rng() % density == 0 ? u',' : static_cast<char16_t>(u'0' + rng() % 10));
    }
    std::vector<std::size_t> commas;
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (text[k] == u',') commas.push_back(k);
    }
    const FieldReader reader(text);
    for (std::size_t count = 1; count <= commas.size() + 2; ++count) {
      ASSERT_EQ(reader.Comma_After(count),
                count <= commas.size() ? commas[count - 1] : std::u16string_view::npos)
          << "trial " << trial << " count " << count;
    }
  }
}

TEST(FieldReader, CommaAfterFindsTheEndOfAGroupOfFields) {
  struct Case {
    const char16_t* text;
    std::size_t reads;  // before asking
    std::size_t count;
    std::size_t comma;
  };
  constexpr std::size_t npos = std::u16string_view::npos;
  const Case cases[] = {
      {u"1,2,3,", 0, 1, 1},    {u"1,2,3,", 0, 3, 5},
      {u"1,2,3,", 1, 2, 5},    {u"1,2,3", 0, 3, npos},  // the last field has no comma
      {u"1,2,3,", 3, 1, npos},                          // past the end
      {u"1,2,3", 3, 1, npos},  {u"", 0, 1, npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    FieldReader reader(c.text);
    for (std::size_t k = 0; k < c.reads; ++k) reader.Next();
    EXPECT_EQ(reader.Comma_After(c.count), c.comma);
  }
}

TEST(FieldReader, ResumeAfterAGroupReadsOnAsThoughItWasRead) {
  const std::u16string text = u"3,1,2,3,0,0,0,-1,2,";
  FieldReader plain(text);
  plain.Next();
  FieldReader resumed = plain;
  const std::size_t comma = plain.Comma_After(7);
  for (int k = 0; k < 7; ++k) plain.Next();
  resumed.Resume_After(comma, 2);  // "-1"
  EXPECT_EQ(resumed.field(), plain.field());
  EXPECT_EQ(resumed.field(), u"-1");
  EXPECT_EQ(resumed.Next(), plain.Next());
}

TEST(FieldReader, TheFormIsReadAheadFromTheFirstCoordinate) {
  struct Case {
    const char16_t* text;
    bool geographic;
    const char16_t* field_after;  // the current field once the position is put back
  };
  const Case cases[] = {
      {u"1,3,1,359.9999,39,", true, u"359.9999"},
      {u"1,3,1,360,38500000,", false, u"360"},
      {u"1,3,1, 3400000 ,38500000,", false, u" 3400000 "},
      {u"1,3,1,abc,", true, u"abc"},  // no number reads as 0
      {u"1,3", true, u"3"},           // past the end: the count field again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    FieldReader reader(c.text);
    reader.Next();
    reader.Next();
    const std::int32_t position = reader.Position();
    EXPECT_EQ(reader.Geographic_Form_Ahead(), c.geographic);
    EXPECT_EQ(reader.Position(), position);
    EXPECT_EQ(reader.field(), c.field_after);
  }
}

// ---- Terminated reads -------------------------------------------------------------------

TEST(FieldReader, TerminatedReadsNeedACommaWithin16BitsOfTheLastOne) {
  FieldReader reader(u"1,2,3");
  EXPECT_EQ(reader.Take_Terminated(), std::u16string_view(u"1"));
  EXPECT_EQ(reader.Take_Terminated(), std::u16string_view(u"2"));
  EXPECT_EQ(reader.Take_Terminated(), std::nullopt);  // "3" has no comma
  EXPECT_EQ(reader.Take_Terminated(), std::nullopt);

  const std::u16string fits = std::u16string(32766, u'9') + u",";
  const std::u16string too_far = std::u16string(32767, u'9') + u",";
  EXPECT_EQ(FieldReader(fits).Take_Terminated()->size(), 32766U);
  EXPECT_THROW((void)FieldReader(too_far).Take_Terminated(), Error);
  const std::u16string fits_inside = u"1," + fits + u"2,";
  FieldReader skip_fits(fits_inside);
  EXPECT_TRUE(skip_fits.Skip_Terminated(2));
  EXPECT_EQ(skip_fits.Take_Terminated(), std::u16string_view(u"2"));
  const std::u16string too_far_inside = u"1," + too_far + u"2,";
  FieldReader skip_too_far(too_far_inside);
  EXPECT_THROW((void)skip_too_far.Skip_Terminated(3), Error);
}

TEST(FieldReader, SkippingTerminatedFieldsAgreesWithTakingThem) {
  // Runs of more fields than one pass takes, and texts that end within a run.
  for (const std::size_t fields : {1U, 255U, 256U, 257U, 600U}) {
    std::u16string text;
    for (std::size_t k = 0; k < fields; ++k) text += u"12,";
    text += u"end";
    for (const std::size_t count : {fields - 1, fields, fields + 1, fields + 300}) {
      if (count == 0) continue;
      SCOPED_TRACE(testing::Message() << "fields " << fields << " count " << count);
      FieldReader taking(text);
      bool all = true;
      for (std::size_t k = 0; k < count && all; ++k) all = taking.Take_Terminated().has_value();
      FieldReader skipping(text);
      EXPECT_EQ(skipping.Skip_Terminated(count), all);
      if (all) {
        EXPECT_EQ(skipping.offset(), taking.offset());
        EXPECT_EQ(skipping.Take_Terminated(), taking.Take_Terminated());
      }
    }
  }
}

// ---- Readings of one field --------------------------------------------------------------

TEST(FieldReadings, ZoneAndEastingOfAPlaneY) {
  struct Case {
    const char16_t* y;
    std::int16_t zone;
    double easting;
  };
  const Case cases[] = {
      {u"38500000.00", 38, 500000.0},
      {u"  38500000  ", 38, 500000.0},
      {u"05123", 5, 123.0},
      {u"3", 3, 0.0},
      {u"38", 38, 0.0},
      {u"", 0, 0.0},
      {u"-1500", -1, 500.0},
      {u"x9123", 0, 123.0},
      {u"1.5", 1, 5.0},
      {u"4 1", 4, 1.0},  // the zone is two characters, blank or not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(Zone_Of_Y(c.y), c.zone);
    EXPECT_EQ(Easting_Of_Y(c.y), c.easting);
    // The two-digit shortcut gives what the full reading of the first two characters gives.
    const std::u16string_view trimmed = Trim_Blanks(c.y);
    EXPECT_EQ(Zone_Of_Y(c.y), Round_To_Int16(Text_To_Number(trimmed.substr(0, 2))));
  }
}

// The inline reading of a coordinate gives Text_To_Number's double, bit for bit: the texts it
// answers itself (up to 15 digits, one point anywhere among them) and those it hands on.
TEST(FieldReadings, PlainCoordinatesReadAsTheFullReaderReadsThem) {
  const auto same_bits = [](std::u16string_view text) {
    return std::bit_cast<std::uint64_t>(Plain_Coordinate(text)) ==
           std::bit_cast<std::uint64_t>(Text_To_Number(text));
  };
  for (const char16_t* text : {u"3097263.54",
                               u"468522.62",
                               u"0",
                               u"0.0",
                               u"7",
                               u".5",
                               u"5.",
                               u".",
                               u"",
                               u"1.2.3",
                               u"-3.5",
                               u"+3.5",
                               u" 3.5",
                               u"3.5 ",
                               u"1e5",
                               u"12a",
                               u"999999999999999",
                               u"9007199254740993",
                               u"99999999999999.9",
                               u".999999999999999",
                               u"1234567890123456",
                               u"0.1",
                               u"0.3",
                               u"2.675",
                               u"1.0000000000000002",
                               u"１"}) {
    EXPECT_TRUE(same_bits(text)) << "text " << testing::PrintToString(std::u16string(text));
  }
  std::mt19937_64 rng(27);
  for (int i = 0; i < 200000; ++i) {
    const auto digits = static_cast<std::size_t>(1 + rng() % 17);
    std::u16string text;
    for (std::size_t k = 0; k < digits; ++k)
      text.push_back(static_cast<char16_t>(u'0' + rng() % 10));
    if (rng() % 4 != 0) text.insert(static_cast<std::size_t>(rng() % (text.size() + 1)), 1, u'.');
    ASSERT_TRUE(same_bits(text)) << testing::PrintToString(text);
  }
}

TEST(FieldReadings, ZoneWidthByZoneNumber) {
  const std::pair<std::int16_t, double> cases[] = {{-5, 6}, {0, 6},  {13, 6},   {23, 6},   {24, 3},
                                                   {39, 3}, {47, 3}, {48, 1.5}, {120, 1.5}};
  for (const auto& [zone, width] : cases) EXPECT_EQ(Zone_Width_Of(zone), width) << zone;
}

TEST(FieldReadings, CountsAndSignsRoundHalfToEvenInto16Or32Bits) {
  EXPECT_EQ(Count_16(u"2.5", "point count"), 2);
  EXPECT_EQ(Count_16(u"3.5", "point count"), 4);
  EXPECT_EQ(Count_16(u"", "point count"), 0);
  EXPECT_EQ(Count_32(u"40000", "point count"), 40000);
  EXPECT_THROW((void)Count_16(u"40000", "point count"), Error);

  struct Case {
    const char16_t* field;
    std::optional<std::int16_t> sign;
  };
  const Case cases[] = {
      {u"1", 1},           {u" -1 ", -1},         {u"2.5", 2}, {u"-0.5", 0}, {u"x", std::nullopt},
      {u"", std::nullopt}, {u"1x", std::nullopt}, {u"1e1", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(Block_Sign(c.field), c.sign);
  }
  EXPECT_THROW((void)Block_Sign(u"40000"), Error);
}

}  // namespace
}  // namespace quorvantis
