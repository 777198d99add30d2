#include "stand_in_device.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "emulated_kernels.hpp"

namespace vantrel::accel::metal::testing {
namespace {

using State = std::shared_ptr<StandInState>;

class StandInBuffer final : public Buffer {
 public:
  StandInBuffer(State state, std::size_t length)
      : state_(std::move(state)), bytes_(new std::byte[length]), length_(length) {
    // Fresh device memory reads as NaN, so output the device never wrote cannot pass for a
    // result.
    std::memset(bytes_.get(), 0xff, length_);
    ++state_->live_buffers;
  }
  ~StandInBuffer() override { --state_->live_buffers; }

  void* contents() override { return bytes_.get(); }
  std::size_t length() const override { return length_; }
  std::byte* data() const { return bytes_.get(); }

 private:
  State state_;
  std::unique_ptr<std::byte[]> bytes_;
  std::size_t length_;
};

class StandInFunction final : public Function {
 public:
  explicit StandInFunction(std::string name) : name(std::move(name)) {}
  std::string name;
};

class StandInLibrary final : public Library {
 public:
  StandInLibrary(State state, std::string source)
      : state_(std::move(state)), source_(std::move(source)) {}

  std::shared_ptr<Function> new_function(std::string_view name) override {
    const std::string wanted(name);
    if (wanted == state_->options.missing_function) return nullptr;
    if (source_.find("kernel void " + wanted + "(") == std::string::npos) return nullptr;
    if (find_emulated_kernel(wanted) == nullptr) return nullptr;
    return std::make_shared<StandInFunction>(wanted);
  }

 private:
  State state_;
  std::string source_;
};

class StandInPipeline final : public Pipeline {
 public:
  StandInPipeline(std::string function, std::size_t width)
      : function(std::move(function)), width(width) {}
  std::size_t thread_execution_width() const override { return width; }
  std::string function;
  std::size_t width;
};

struct EncodedDispatch {
  std::string function;
  std::vector<BoundArgument> arguments;
  GridSize grid;
};

class StandInEncoder final : public ComputeEncoder {
 public:
  StandInEncoder(State state, std::vector<EncodedDispatch>& work, bool& open)
      : state_(std::move(state)), work_(work), open_(open) {
    open_ = true;
  }

  void set_pipeline(const Pipeline& pipeline) override {
    pipeline_ = &dynamic_cast<const StandInPipeline&>(pipeline);
  }

  void set_buffer(const Buffer& buffer, std::size_t offset, std::uint32_t index) override {
    const auto& stand_in = dynamic_cast<const StandInBuffer&>(buffer);
    if (arguments_.size() <= index) arguments_.resize(index + 1);
    arguments_[index] = {stand_in.data(), stand_in.length(), offset};
  }

  void dispatch_threads(GridSize grid, GridSize threadgroup) override {
    if (ended_) throw std::logic_error("dispatch after end of encoding");
    if (pipeline_ == nullptr) throw std::logic_error("dispatch without a pipeline");
    if (grid.width == 0 || grid.height == 0 || grid.depth == 0) {
      throw std::logic_error("dispatch over zero threads");
    }
    if (threadgroup.width == 0 || threadgroup.width > std::max<std::size_t>(pipeline_->width, 1) ||
        threadgroup.height != 1 || threadgroup.depth != 1) {
      throw std::logic_error("invalid threadgroup");
    }
    work_.push_back({pipeline_->function, arguments_, grid});
    DispatchRecord record{pipeline_->function, grid, threadgroup, {}};
    for (const BoundArgument& argument : arguments_) record.offsets.push_back(argument.offset);
    std::lock_guard lock(state_->mutex);
    state_->dispatches.push_back(std::move(record));
  }

  void end_encoding() override {
    ended_ = true;
    open_ = false;
  }

 private:
  State state_;
  std::vector<EncodedDispatch>& work_;
  bool& open_;
  const StandInPipeline* pipeline_ = nullptr;
  std::vector<BoundArgument> arguments_;
  bool ended_ = false;
};

class StandInCommandBuffer final : public CommandBuffer {
 public:
  explicit StandInCommandBuffer(State state) : state_(std::move(state)) {
    ++state_->command_buffers;
  }

  std::unique_ptr<ComputeEncoder> new_compute_encoder() override {
    if (encoder_open_) throw std::logic_error("an encoder is still open");
    return std::make_unique<StandInEncoder>(state_, work_, encoder_open_);
  }

  void commit() override {
    if (status_ != CommandStatus::NotEnqueued) throw std::logic_error("committed twice");
    if (encoder_open_) throw std::logic_error("commit with an open encoder");
    if (!state_->options.command_buffer_error.empty()) {
      status_ = CommandStatus::Error;
      return;
    }
    // The device runs the dispatches in encoding order, each after the previous one finished.
    for (const EncodedDispatch& dispatch : work_) {
      EmulatedKernel kernel = find_emulated_kernel(dispatch.function);
      for (std::size_t z = 0; z < dispatch.grid.depth; ++z) {
        for (std::size_t y = 0; y < dispatch.grid.height; ++y) {
          for (std::size_t x = 0; x < dispatch.grid.width; ++x) kernel(dispatch.arguments, x, y);
        }
      }
    }
    status_ = CommandStatus::Completed;
  }

  void wait_until_completed() override {
    if (status_ == CommandStatus::NotEnqueued) throw std::logic_error("wait before commit");
  }
  CommandStatus status() const override { return status_; }
  std::string error_description() const override {
    return status_ == CommandStatus::Error ? state_->options.command_buffer_error : "";
  }

 private:
  State state_;
  std::vector<EncodedDispatch> work_;
  bool encoder_open_ = false;
  CommandStatus status_ = CommandStatus::NotEnqueued;
};

class StandInQueue final : public CommandQueue {
 public:
  explicit StandInQueue(State state) : state_(std::move(state)) { ++state_->queues; }
  std::unique_ptr<CommandBuffer> new_command_buffer() override {
    return std::make_unique<StandInCommandBuffer>(state_);
  }

 private:
  State state_;
};

class StandInDevice final : public Device {
 public:
  explicit StandInDevice(State state) : state_(std::move(state)) { ++state_->devices; }

  Made<Library> new_library_with_source(std::string_view source) override {
    ++state_->compilations;
    const StandInOptions& options = state_->options;
    if (!options.compile_error.empty()) return {nullptr, options.compile_error};
    return {std::make_shared<StandInLibrary>(state_, std::string(source)), options.compile_warning};
  }

  Made<Pipeline> new_compute_pipeline(const Function& function) override {
    const auto& stand_in = dynamic_cast<const StandInFunction&>(function);
    const StandInOptions& options = state_->options;
    if (!options.pipeline_error.empty() &&
        (options.pipeline_error_for.empty() || options.pipeline_error_for == stand_in.name)) {
      return {nullptr, options.pipeline_error};
    }
    ++state_->pipelines;
    return {std::make_shared<StandInPipeline>(stand_in.name, options.thread_execution_width), ""};
  }

  std::shared_ptr<CommandQueue> new_command_queue() override {
    return std::make_shared<StandInQueue>(state_);
  }

  std::shared_ptr<Buffer> new_buffer_with_bytes(const void* bytes, std::size_t length) override {
    auto buffer = new_buffer_with_length(length);
    if (buffer) std::memcpy(buffer->contents(), bytes, length);
    return buffer;
  }

  std::shared_ptr<Buffer> new_buffer_with_length(std::size_t length) override {
    if (length == 0) throw std::logic_error("buffer of length 0");
    const auto ordinal = static_cast<std::size_t>(state_->buffers_created++);
    if (state_->options.failing_buffer == ordinal) return nullptr;
    return std::make_shared<StandInBuffer>(state_, length);
  }

 private:
  State state_;
};

}  // namespace

std::shared_ptr<Device> StandInProvider::create_system_default_device() {
  if (state_->options.no_device) return nullptr;
  return std::make_shared<StandInDevice>(state_);
}

void* StandInProvider::autorelease_pool_push() {
  ++state_->pool_pushes;
  return state_.get();
}

void StandInProvider::autorelease_pool_pop(void* pool) {
  if (pool == state_.get()) ++state_->pool_pops;
}

}  // namespace vantrel::accel::metal::testing
