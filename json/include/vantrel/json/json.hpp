#pragma once

// The JSON layer: generic values, reader, writer, codecs, record and enum descriptions.

#include "vantrel/json/codec.hpp"
#include "vantrel/json/enum.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/json/number_format.hpp"
#include "vantrel/json/reader.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/json/value.hpp"
#include "vantrel/json/writer.hpp"
