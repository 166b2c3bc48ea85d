/*
 * Checks the JSON text of GPU readings: member order, escaping, nulls for absent figures, number
 * form, array order, and that NaN makes writing fail.
 */
#include "telemetry/gpu_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace brackwen {
namespace {

TEST(GPUReadingJSON, WritesMembersInDeclaredOrder) {
  struct row {
    gpuReading Reading;
    std::string Want;
  };
  const row rows[] = {
      {{"GPU-1", "RTX <4090>", 24564, 1024, 37.5, 61, 212.25},
       R"({"uuid":"GPU-1","name":"RTX \u003c4090\u003e","memoryTotalMb":24564,"memoryUsedMb":1024,)"
       R"("utilizationPercent":37.5,"temperatureC":61,"powerWatts":212.25})"},
      {{"GPU-2", "", 0, 0, std::nullopt, std::nullopt, std::nullopt},
       R"({"uuid":"GPU-2","name":"","memoryTotalMb":0,"memoryUsedMb":0,)"
       R"("utilizationPercent":null,"temperatureC":null,"powerWatts":null})"},
      {{"GPU-3", "x", 1, 1, 0.0, -100000.0, 1e-7},
       R"({"uuid":"GPU-3","name":"x","memoryTotalMb":1,"memoryUsedMb":1,)"
       R"("utilizationPercent":0,"temperatureC":-100000,"powerWatts":1e-7})"},
  };
  for (const row& r : rows) {
    auto text = writeJSON(gpuReadingJSON(r.Reading));
    ASSERT_TRUE(text) << errorText(text.error());
    EXPECT_EQ(*text, r.Want);
  }
}

TEST(GPUReadingJSON, ListKeepsOrderAndNaNFails) {
  std::vector<gpuReading> list{{"B", "b", 2, 1, {}, {}, {}}, {"A", "a", 2, 1, {}, {}, {}}};
  auto text = writeJSON(gpuReadingsJSON(list));
  ASSERT_TRUE(text);
  // B comes first both in the list and in the text, even though A sorts before it.
  EXPECT_LT(text->find("\"B\""), text->find("\"A\""));
  EXPECT_EQ(writeJSON(gpuReadingsJSON({})).value(), "[]");

  list[1].UtilizationPercent = std::nan("");
  // NaN has no JSON form, so writing the whole array fails.
  EXPECT_FALSE(writeJSON(gpuReadingsJSON(list)));
}

}  // namespace
}  // namespace brackwen
