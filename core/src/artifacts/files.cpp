// Model files and the regressor's weights file.

#include <string>

#include "artifacts/codec_support.hpp"
#include "artifacts/writability.hpp"
#include "vantrel/core/artifacts/artifacts.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/json/file.hpp"

namespace vantrel::core {

namespace ad = artifact_detail;

namespace {

// A failure of the file itself (it opened, then reading or writing it failed) is part of reading
// or writing the JSON; any other is the I/O case.
[[noreturn]] void rethrow_file_error(const json::FileError& error) {
  if (error.opened()) throw ModelError::serialization(error.what());
  throw ModelError::io(error.what());
}

void write_file_atomically(const std::string& path, const std::string& text) {
  try {
    json::write_file_atomically(path, text);
  } catch (const json::FileError& error) {
    rethrow_file_error(error);
  }
}

std::string read_file(const std::string& path) {
  try {
    return json::read_file(path);
  } catch (const json::FileError& error) {
    rethrow_file_error(error);
  }
}

template <class Produce>
std::string written_text(Produce&& produce) {
  try {
    return produce();
  } catch (const json::JsonError& error) {
    throw ModelError::serialization(error.what());
  }
}

template <class T>
T read_record_file(const std::string& path) {
  const std::string text = read_file(path);
  try {
    return json::from_text<T>(text);
  } catch (const json::JsonError& error) {
    throw ModelError::serialization(error.what());
  }
}

template <class T>
T checked_version(T model, const char* what) {
  if (model.artifact_version != 1) {
    throw_invalid_input(std::string("unsupported ") + what + "artifact version " + std::to_string(model.artifact_version));
  }
  return model;
}

// The regressor's weights wrapper, as read back.
struct WeightsArtifact {
  std::string artifact_type;
  std::uint32_t weights_artifact_version = 0;
  std::uint32_t model_artifact_version = 0;
  std::string backend;
  Model model;
};

const auto& weights_description() {
  namespace js = vantrel::json;
  using W = WeightsArtifact;
  static const auto d = js::record<W>(
      "WeightsArtifact", js::required("artifact_type", &W::artifact_type),
      js::required("weights_artifact_version", &W::weights_artifact_version),
      js::required("model_artifact_version", &W::model_artifact_version), js::required("backend", &W::backend),
      js::required("model", &W::model));
  return d;
}

constexpr std::string_view weights_artifact_type = "vantrel.weights";

}  // namespace

void write_model_file(const Model& model, const std::string& path) {
  write_file_atomically(path, written_text([&] { return model_json_pretty(model); }));
}

void write_classifier_model_file(const ClassifierModel& model, const std::string& path) {
  write_file_atomically(path, written_text([&] { return classifier_model_json_pretty(model); }));
}

void write_ranker_model_file(const RankerModel& model, const std::string& path) {
  write_file_atomically(path, written_text([&] { return ranker_model_json_pretty(model); }));
}

void save_regressor_weights_file(const Model& model, const std::string& path) {
  const std::string text = written_text([&] {
    ad::check_writable(model, ad::tree_level_in_weights_document);
    const std::string backend = model.training_config && model.training_config->backend
                                    ? model.training_config->backend->selected
                                    : std::string(weights_fallback_backend);
    std::string out;
    json::Writer w(out, json::Layout::Pretty);
    w.begin_object();
    w.key("artifact_type");
    w.write_string(weights_artifact_type);
    w.key("weights_artifact_version");
    w.write_integer(std::uint64_t{1});
    w.key("model_artifact_version");
    w.write_integer(std::uint64_t{model.artifact_version});
    w.key("backend");
    w.write_string(backend);
    w.key("model");
    json::Codec<Model>::write(w, model);
    w.end_object();
    return out;
  });
  write_file_atomically(path, text);
}

Model read_model_file(const std::string& path) { return read_record_file<Model>(path); }
ClassifierModel read_classifier_model_file(const std::string& path) { return read_record_file<ClassifierModel>(path); }
RankerModel read_ranker_model_file(const std::string& path) { return read_record_file<RankerModel>(path); }

Model load_regressor_model_file(const std::string& path) {
  Model model = checked_version(read_model_file(path), "model ");
  validate_model(model);
  return model;
}

ClassifierModel load_classifier_model_file(const std::string& path) {
  ClassifierModel model = checked_version(read_classifier_model_file(path), "classifier model ");
  validate_classifier_model(model);
  return model;
}

RankerModel load_ranker_model_file(const std::string& path) {
  RankerModel model = checked_version(read_ranker_model_file(path), "ranker model ");
  validate_ranker_model(model);
  return model;
}

Model read_regressor_weights_file(const std::string& path) {
  const std::string text = read_file(path);
  json::Value value;
  try {
    value = json::parse(text);
  } catch (const json::JsonError& error) {
    throw ModelError::serialization(error.what());
  }
  Model model;
  try {
    if (value.find("artifact_version") != nullptr && value.find("trees") != nullptr) {
      model = json::from_value<Model>(value);
    } else {
      const json::Value* type = value.find("artifact_type");
      if (type == nullptr || !type->is_string()) throw_invalid_input("missing weights artifact type");
      if (type->as_string() != weights_artifact_type) {
        throw_invalid_input("unsupported weights artifact type " + type->as_string());
      }
      const json::Value* version = value.find("weights_artifact_version");
      if (version == nullptr || version->kind() != json::Value::Kind::Unsigned) {
        throw_invalid_input("missing weights artifact version");
      }
      if (version->as_unsigned() != 1) {
        throw_invalid_input("unsupported weights artifact version " + std::to_string(version->as_unsigned()));
      }
      WeightsArtifact artifact;
      weights_description().read_value(value, artifact);
      model = std::move(artifact.model);
    }
  } catch (const json::JsonError& error) {
    throw ModelError::serialization(error.what());
  }
  model = checked_version(std::move(model), "model ");
  validate_model(model);
  return model;
}

}  // namespace vantrel::core
