#pragma once

// The market model document: the forecaster's 32 fields, in declaration order, as the keys of one
// compact JSON object, as text or as a file. Absent optional values are written as null.

#include <string>
#include <string_view>

#include "vantrel/geo_st/market/forecaster.hpp"

namespace vantrel::geo_st {

// The document. A model holding a non-finite number is refused (Serialization, "non-finite number
// in `{field}` cannot be written"): the document has no spelling for it.
std::string write_market_structure_forecaster_json(const MarketStructureForecaster& model);

// Reads the document in one pass; a malformed text, a wrong form, a missing or repeated field and
// trailing text are Serialization errors with the reader's message and position. A document with
// lanes must then have the shapes a fit writes, one without lanes the empty lists of a new model;
// a mismatch is a Serialization error naming the field and the sizes. The configuration is not
// checked and its backend name is kept as stored.
MarketStructureForecaster read_market_structure_forecaster_json(std::string_view text);

// Writes the document atomically: the old file stays whole when the save fails; missing parent
// directories are not created. File failures are Io errors.
void save_market_structure_forecaster_file(const MarketStructureForecaster& model, const std::string& path);

// Reads a whole file that must be UTF-8, then the document.
MarketStructureForecaster load_market_structure_forecaster_file(const std::string& path);

}  // namespace vantrel::geo_st
