#include <string>

#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/market/artifact.hpp"
#include "vantrel/json/file.hpp"
#include "vantrel/json/utf8.hpp"

namespace vantrel::geo_st {

void save_market_structure_forecaster_file(const MarketStructureForecaster& model, const std::string& path) {
  const std::string text = write_market_structure_forecaster_json(model);
  try {
    json::write_file_atomically(path, text);
  } catch (const json::FileError& error) {
    throw GeoStError::io(error.what());
  }
}

MarketStructureForecaster load_market_structure_forecaster_file(const std::string& path) {
  std::string text;
  try {
    text = json::read_file(path);
  } catch (const json::FileError& error) {
    throw GeoStError::io(error.what());
  }
  if (!json::valid_utf8(text)) throw GeoStError::io("stream did not contain valid UTF-8");
  return read_market_structure_forecaster_json(text);
}

}  // namespace vantrel::geo_st
