// Model files and the regressor's weights file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "artifacts/codec_support.hpp"
#include "artifacts/writability.hpp"
#include "vantrel/core/artifacts/artifacts.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::core {

namespace ad = artifact_detail;

namespace {

// The system's description of an errno value, as users see it in "model IO error: {}".
std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

[[noreturn]] void throw_io(int code) { throw ModelError::io(os_error_text(code)); }

void check_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw ModelError::io("file name contained an unexpected NUL byte");
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; returns the errno of a failed close, 0 on success.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// A temporary file beside the target, removed unless it was renamed over the target.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) {
    const std::filesystem::path target_path(target);
    const std::filesystem::path directory = target_path.parent_path();
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = "." + target_path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter++) + "-" + std::to_string(random());
      path_ = (directory / name).string();
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) return;
      if (errno != EEXIST) throw_io(errno);
    }
    throw_io(EEXIST);
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Writes everything, then flushes it to the disk. A failure here is the serialization case.
  void write_all(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, data, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw ModelError::serialization(os_error_text(errno));
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd_) != 0) throw ModelError::serialization(os_error_text(errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw ModelError::serialization(os_error_text(errno));
  }

  void replace(const std::string& target) {
    // An existing file keeps its permission bits; a new one gets 0666 less the creation mask.
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
      ::chmod(path_.c_str(), existing.st_mode & 07777);
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) throw_io(errno);
    renamed_ = true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool renamed_ = false;
};

// Saves are atomic: the old file stays as it was until the new text is complete on the disk.
void write_file_atomically(const std::string& path, const std::string& text) {
  check_path(path);
  // A symbolic link stays a link: the file it points to is the one replaced.
  std::string target = path;
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    if (!error) target = resolved.string();
  }
  // Replacing by rename would bypass a write-protected file; refuse it as opening it would.
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) throw_io(errno);
  TemporaryFile temporary(target);
  temporary.write_all(text);
  temporary.replace(target);
}

std::string read_file(const std::string& path) {
  check_path(path);
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw_io(errno);
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // The file opened: a failed read is part of reading the JSON.
      throw ModelError::serialization(os_error_text(errno));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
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
