// JSON of fitted trees: Tree, the Node and Split variants, linear leaf models and fuzzy kernels.

#include "artifacts/codec_support.hpp"

namespace vantrel::core {

namespace js = vantrel::json;
namespace ad = artifact_detail;

// ---- variant payloads (found by the enum descriptions through argument-dependent lookup) ----

static const auto& json_description(js::type_tag<Split::Axis>) {
  using S = Split::Axis;
  static const auto d = js::record<S>("Axis", js::required<ad::Usize>("feature", &S::feature),
                                      js::required("threshold", &S::threshold),
                                      js::required("missing_goes_left", &S::missing_goes_left));
  return d;
}

static const auto& json_description(js::type_tag<Split::Diagonal2D>) {
  using S = Split::Diagonal2D;
  static const auto d = js::record<S>(
      "Diagonal2D", js::required<ad::Usize>("x_feature", &S::x_feature),
      js::required<ad::Usize>("y_feature", &S::y_feature), js::required("normal_x", &S::normal_x),
      js::required("normal_y", &S::normal_y), js::required("threshold", &S::threshold),
      js::required("missing_goes_left", &S::missing_goes_left));
  return d;
}

static const auto& json_description(js::type_tag<Split::Gaussian2D>) {
  using S = Split::Gaussian2D;
  static const auto d = js::record<S>(
      "Gaussian2D", js::required<ad::Usize>("x_feature", &S::x_feature),
      js::required<ad::Usize>("y_feature", &S::y_feature), js::required("center_x", &S::center_x),
      js::required("center_y", &S::center_y), js::required("radius", &S::radius),
      js::required("missing_goes_left", &S::missing_goes_left));
  return d;
}

static const auto& json_description(js::type_tag<Split::PeriodicInterval>) {
  using S = Split::PeriodicInterval;
  static const auto d = js::record<S>("PeriodicInterval", js::required<ad::Usize>("feature", &S::feature),
                                      js::required("period", &S::period), js::required("start", &S::start),
                                      js::required("end", &S::end),
                                      js::required("missing_goes_left", &S::missing_goes_left));
  return d;
}

static const auto& json_description(js::type_tag<Split::SparseSetContainsAny>) {
  using S = Split::SparseSetContainsAny;
  static const auto d =
      js::record<S>("SparseSetContainsAny", js::required<ad::Usize>("feature", &S::feature),
                    js::required("ids", &S::ids), js::required("missing_goes_left", &S::missing_goes_left));
  return d;
}

static const auto& json_description(js::type_tag<Split::SparseListContainsAny>) {
  using S = Split::SparseListContainsAny;
  static const auto d =
      js::record<S>("SparseListContainsAny", js::required<ad::Usize>("sparse_feature", &S::sparse_feature),
                    js::required("ids", &S::ids), js::required("missing_goes_left", &S::missing_goes_left));
  return d;
}

static const auto& json_description(js::type_tag<Split::Fuzzy>) {
  using S = Split::Fuzzy;
  static const auto d =
      js::record<S>("Fuzzy", js::required<ad::BoxCodec<Split>>("base", &S::base),
                    js::required("bandwidth", &S::bandwidth), js::required("kernel", &S::kernel));
  return d;
}

static const auto& json_description(js::type_tag<Node::Leaf>) {
  using N = Node::Leaf;
  static const auto d =
      js::record<N>("Leaf", js::required("value", &N::value), js::required("sample_weight_sum", &N::sample_weight_sum),
                    js::required("training_loss", &N::training_loss));
  return d;
}

static const auto& json_description(js::type_tag<Node::LinearLeaf>) {
  using N = Node::LinearLeaf;
  static const auto d = js::record<N>("LinearLeaf", js::required("model", &N::model),
                                      js::required("sample_weight_sum", &N::sample_weight_sum),
                                      js::required("training_loss", &N::training_loss));
  return d;
}

static const auto& json_description(js::type_tag<Node::Branch>) {
  using N = Node::Branch;
  static const auto d = js::record<N>(
      "Branch", js::required("split", &N::split), js::required<ad::BoxCodec<Node>>("left", &N::left),
      js::required<ad::BoxCodec<Node>>("right", &N::right), js::required("gain", &N::gain),
      js::required("sample_weight_sum", &N::sample_weight_sum));
  return d;
}

namespace {

const auto& linear_leaf_model_description() {
  using M = LinearLeafModel;
  static const auto d = js::record<M>("LinearLeafModel", js::required("intercept", &M::intercept),
                                      js::required("coefficients", &M::coefficients),
                                      js::required<ad::UsizeList>("features", &M::features));
  return d;
}

const auto& fuzzy_kernel_description() {
  // "triangular" is an older name of the linear kernel: read, never written.
  static const auto d = js::unit_enum<FuzzyKernel>("FuzzyKernel", {{"Linear", FuzzyKernel::Linear},
                                                                   {"triangular", FuzzyKernel::Linear, true},
                                                                   {"Gaussian", FuzzyKernel::Gaussian},
                                                                   {"Exponential", FuzzyKernel::Exponential},
                                                                   {"Bisquare", FuzzyKernel::Bisquare},
                                                                   {"Epanechnikov", FuzzyKernel::Epanechnikov},
                                                                   {"Tricube", FuzzyKernel::Tricube}});
  return d;
}

const auto& split_form_description() {
  static const auto d = js::variant_enum<Split::Form>(
      "Split", js::struct_variant<Split::Axis>("Axis"), js::struct_variant<Split::Diagonal2D>("Diagonal2D"),
      js::struct_variant<Split::Gaussian2D>("Gaussian2D"),
      js::struct_variant<Split::PeriodicInterval>("PeriodicInterval"),
      js::struct_variant<Split::SparseSetContainsAny>("SparseSetContainsAny"),
      js::struct_variant<Split::SparseListContainsAny>("SparseListContainsAny"),
      js::struct_variant<Split::Fuzzy>("Fuzzy"));
  return d;
}

const auto& node_form_description() {
  static const auto d = js::variant_enum<Node::Form>("Node", js::struct_variant<Node::Leaf>("Leaf"),
                                                     js::struct_variant<Node::LinearLeaf>("LinearLeaf"),
                                                     js::struct_variant<Node::Branch>("Branch"));
  return d;
}

const auto& tree_description() {
  static const auto d = js::record<Tree>("Tree", js::required("root", &Tree::root));
  return d;
}

// Split and Node keep their variant in `form`.
template <class T, class FormDescriptionOf>
ArtifactCodec<T> form_codec(FormDescriptionOf) {
  return ArtifactCodec<T>{
      [](js::Reader& r, T& out) {
        typename T::Form form;
        FormDescriptionOf{}().read(r, form);
        out.form = std::move(form);
      },
      [](const js::Value& v, T& out) {
        typename T::Form form;
        FormDescriptionOf{}().read_value(v, form);
        out.form = std::move(form);
      },
      [](js::Writer& w, const T& v) { FormDescriptionOf{}().write(w, v.form); },
  };
}

}  // namespace

const ArtifactCodec<LinearLeafModel>& json_description(js::type_tag<LinearLeafModel>) {
  static const auto c = ad::codec_of<LinearLeafModel>([]() -> const auto& { return linear_leaf_model_description(); });
  return c;
}

const ArtifactCodec<FuzzyKernel>& json_description(js::type_tag<FuzzyKernel>) {
  static const auto c = ad::codec_of<FuzzyKernel>([]() -> const auto& { return fuzzy_kernel_description(); });
  return c;
}

const ArtifactCodec<Split>& json_description(js::type_tag<Split>) {
  static const auto c = form_codec<Split>([]() -> const auto& { return split_form_description(); });
  return c;
}

const ArtifactCodec<Node>& json_description(js::type_tag<Node>) {
  static const auto c = form_codec<Node>([]() -> const auto& { return node_form_description(); });
  return c;
}

const ArtifactCodec<Tree>& json_description(js::type_tag<Tree>) {
  static const auto c = ad::codec_of<Tree>([]() -> const auto& { return tree_description(); });
  return c;
}

}  // namespace vantrel::core
