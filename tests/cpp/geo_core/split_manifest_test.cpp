#include "content_fingerprint.hpp"
#include "test_support.hpp"
#include "vantrel/geo_core/split_manifest.hpp"

namespace vantrel::geo_core {
namespace {

using testing::geo_error;
using Rows = std::vector<std::uint64_t>;

const char* const kMetadataSentence = "metadata requires sha256 dataset_fingerprint, CRS note, and model version";

SplitManifest fixed_manifest() {
  SplitManifest m;
  m.split_id = "spatial-1";
  m.split_kind = "spatial_block_cv";
  m.row_count = 4;
  m.folds = {{"block_0", {1, 0}, {2, 3}}, {"block_1", {3, 2}, {0, 1}}};
  m.dataset_fingerprint = "sha256:data";
  m.coordinate_crs_note = "EPSG:3857 \"web\"\n\x01/\x7f\xc3\xa9";
  m.model_version = "model-1";
  m.dependency_versions = {{"b", "2"}, {"a", "1"}};
  m.random_seed = 42;
  return m;
}

TEST(SplitMetadata, NeedsAFingerprintPrefixANoteAndAVersion) {
  struct Case {
    const char* fingerprint;
    const char* note;
    const char* version;
    bool sound;
  };
  const Case cases[] = {
      {"sha256:", "EPSG:4326", "v1", true},
      {"sha256:abc", "x", "y", true},
      {"SHA256:abc", "EPSG:4326", "v1", false},
      {"sha256abc", "EPSG:4326", "v1", false},
      {"sha256", "EPSG:4326", "v1", false},
      {"sha256:abc", " \t\u3000", "v1", false},  // Unicode white space only
      {"sha256:abc", "EPSG:4326", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(geo_error([&] { split_manifest_metadata_new(c.fingerprint, c.note, c.version, {}, std::nullopt, 0); }),
              c.sound ? "<no error>" : kMetadataSentence)
        << c.fingerprint << " | " << c.note << " | " << c.version;
  }
}

TEST(ValidateSplitManifest, RefusesInOrder) {
  struct Case {
    const char* what;
    void (*change)(SplitManifest&);
    const char* message;
  };
  const Case cases[] = {
      {"valid", [](SplitManifest&) {}, "<no error>"},
      {"blank id", [](SplitManifest& m) { m.split_id = "  "; }, "split manifests require ids and at least one fold"},
      {"blank kind", [](SplitManifest& m) { m.split_kind = ""; }, "split manifests require ids and at least one fold"},
      {"no folds, bad metadata",
       [](SplitManifest& m) {
         m.folds.clear();
         m.model_version = "";
       },
       "split manifests require ids and at least one fold"},
      {"blank note", [](SplitManifest& m) { m.coordinate_crs_note = "\n"; }, kMetadataSentence},
      {"empty fold id", [](SplitManifest& m) { m.folds[1].fold_id = ""; }, "invalid split fold"},
      {"blank fold id", [](SplitManifest& m) { m.folds[1].fold_id = " "; }, "<no error>"},
      {"empty train", [](SplitManifest& m) { m.folds[0].train_indices.clear(); }, "invalid split fold"},
      {"empty test", [](SplitManifest& m) { m.folds[0].test_indices.clear(); }, "invalid split fold"},
      {"repeat in train", [](SplitManifest& m) { m.folds[0].train_indices = {3, 1, 3}; }, "invalid split fold"},
      {"repeat in test", [](SplitManifest& m) { m.folds[0].test_indices = {2, 2}; }, "invalid split fold"},
      {"shared index", [](SplitManifest& m) { m.folds[1].test_indices = {0, 3}; }, "invalid split fold"},
      {"repeat before range", [](SplitManifest& m) { m.folds[0].train_indices = {9, 9}; }, "invalid split fold"},
      {"test index at row_count", [](SplitManifest& m) { m.folds[0].test_indices = {2, 4}; },
       "fold index outside row_count"},
      {"huge index", [](SplitManifest& m) { m.folds[1].train_indices = {~std::uint64_t{0}}; },
       "fold index outside row_count"},
      {"first failing fold wins",
       [](SplitManifest& m) {
         m.folds[0].test_indices = {7};
         m.folds[1].fold_id = "";
       },
       "fold index outside row_count"},
      {"same fold ids, rows left out",
       [](SplitManifest& m) {
         m.folds[1].fold_id = "block_0";
         m.folds[1].train_indices = {3};
       },
       "<no error>"},
      {"sparse rows of a huge data set",
       [](SplitManifest& m) {
         m.row_count = ~std::uint64_t{0};
         m.folds[0].train_indices = {~std::uint64_t{0} - 1, 5};
         m.folds[0].test_indices = {5};
       },
       "invalid split fold"},
  };
  for (const Case& c : cases) {
    SplitManifest m = fixed_manifest();
    c.change(m);
    EXPECT_EQ(geo_error([&] { validate_split_manifest(m); }), c.message) << c.what;
    if (std::string(c.message) != "<no error>") {
      EXPECT_EQ(geo_error([&] { split_manifest_from_json(split_manifest_to_json(m)); }), c.message) << c.what;
    }
  }
}

TEST(BuildSplitManifest, CopiesTheMetadataButNotItsRowCount) {
  const SplitMetadata metadata = split_manifest_metadata_new("sha256:x", "note", "v", {{"k", "v"}}, std::nullopt, 99);
  const SplitManifest m = build_split_manifest("id", "group_spatial_cv", 3, {{"group_0", {0, 1}, {2}}}, metadata);
  EXPECT_EQ(m.row_count, 3u);
  EXPECT_EQ(m.dependency_versions, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_FALSE(m.random_seed.has_value());
  EXPECT_EQ(geo_error([&] { build_split_manifest("id", "kind", 2, {{"f", {0, 1}, {2}}}, metadata); }),
            "fold index outside row_count");
}

TEST(SplitManifestJson, WritesTheFixedFormAndHashesIt) {
  const SplitManifest m = fixed_manifest();
  const std::string text = split_manifest_to_json(m);
  EXPECT_EQ(text,
            "{\"split_id\":\"spatial-1\",\"split_kind\":\"spatial_block_cv\",\"row_count\":4,\"folds\":["
            "{\"fold_id\":\"block_0\",\"train_indices\":[1,0],\"test_indices\":[2,3]},"
            "{\"fold_id\":\"block_1\",\"train_indices\":[3,2],\"test_indices\":[0,1]}],"
            "\"dataset_fingerprint\":\"sha256:data\",\"coordinate_crs_note\":\"EPSG:3857 \\\"web\\\"\\n\\u0001/\x7f\xc3\xa9\","
            "\"model_version\":\"model-1\",\"dependency_versions\":{\"a\":\"1\",\"b\":\"2\"},\"random_seed\":42}");
  EXPECT_EQ(split_manifest_hash(m), "sha256:d878114b92654d4c9dfcd8a5be648bdb3cfcdb696480bbd6a43087cea38b8105");
  EXPECT_EQ(content_fingerprint("abc"), "sha256:e71fa2190541574beee2c319096641ecf5d904190cdc498900431519134165f2");

  const SplitManifest back = split_manifest_from_json(text);
  EXPECT_EQ(back, m);
  EXPECT_EQ(split_manifest_to_json(back), text);
  EXPECT_EQ(split_manifest_hash(back), split_manifest_hash(m));

  // Any one byte changed changes all four digests.
  const std::string base = content_fingerprint(text);
  for (std::size_t k = 0; k < text.size(); k += 7) {
    std::string changed = text;
    changed[k] = static_cast<char>(changed[k] ^ 0x20);
    const std::string other = content_fingerprint(changed);
    for (int pass = 0; pass < 4; ++pass) {
      EXPECT_NE(base.substr(7 + 16 * pass, 16), other.substr(7 + 16 * pass, 16)) << k << " pass " << pass;
    }
  }
}

TEST(SplitManifestJson, ReadsOptionalSeedArrayFormAndRefusesMissingFields) {
  SplitManifest m = fixed_manifest();
  m.random_seed.reset();
  m.dependency_versions.clear();
  const std::string text = split_manifest_to_json(m);
  EXPECT_NE(text.find(R"("dependency_versions":{},"random_seed":null})"), std::string::npos) << text;

  std::string without_seed = text;
  without_seed.erase(without_seed.find(R"(,"random_seed":null)"), 19);
  EXPECT_EQ(split_manifest_from_json(without_seed), m);

  const std::string array_form =
      R"(["s","k",2,[["f",[0],[1]]],"sha256:","n","v",{"b":"x","a":"y"},null])";
  const SplitManifest from_array = split_manifest_from_json(array_form);
  EXPECT_EQ(from_array.folds, (std::vector<SplitFold>{{"f", {0}, {1}}}));
  EXPECT_EQ(split_manifest_to_json(from_array),
            R"({"split_id":"s","split_kind":"k","row_count":2,"folds":[{"fold_id":"f","train_indices":[0],"test_indices":[1]}],"dataset_fingerprint":"sha256:","coordinate_crs_note":"n","model_version":"v","dependency_versions":{"a":"y","b":"x"},"random_seed":null})");

  std::string without_map = text;
  without_map.erase(without_map.find(R"(,"dependency_versions":{})"), 25);
  EXPECT_EQ(geo_error([&] { split_manifest_from_json(without_map); }).substr(0, 57),
            "serialization failed: missing field `dependency_versions`");
  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"(["s","k",2,[["f",[0],[1]]],"sha256:","n","v",{}])",
       "serialization failed: invalid length 8, expected struct SplitManifest with 9 elements at line 1 column 48"},
      {R"(["s","k",2,[["f",[0]]],"sha256:","n","v",{},null])",
       "serialization failed: invalid length 2, expected struct SplitFold with 3 elements at line 1 column 21"},
      {R"(["s","k",-2,[],"sha256:","n","v",{},null])",
       "serialization failed: invalid value: integer `-2`, expected u64 at line 1 column 11"},
      {R"(["s","k",2.0,[],"sha256:","n","v",{},null])",
       "serialization failed: invalid type: floating point `2.0`, expected u64 at line 1 column 12"},
      {R"("manifest")",
       "serialization failed: invalid type: string \"manifest\", expected struct SplitManifest at line 1 column 10"},
  };
  for (const auto& [json, message] : failures) {
    EXPECT_EQ(geo_error([&] { split_manifest_from_json(json); }), message) << json;
  }
}

}  // namespace
}  // namespace vantrel::geo_core
