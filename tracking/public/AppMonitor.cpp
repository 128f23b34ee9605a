#include "AppMonitor.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "SdkFlags.h"

MeasureValue MeasureValueSet::Get(const std::string& name) const {
  const auto found = values.find(name);
  return found == values.end() ? MeasureValue{} : found->second;
}

void Measure::AddRange(double minimum, double maximum) {
  bounds.push_back(minimum);
  bounds.push_back(maximum);
}

bool Measure::valid(const MeasureValue& value) const {
  const double min = bounds.empty() ? -2147483648.0 : bounds.front();
  const double max = bounds.size() < 2 ? 2147483647.0 : bounds.back();
  std::cout << "Measure valid value : " << value.value << " min : " << min << " max : " << max << std::endl;
  return min <= value.value && value.value < max;
}

void MeasureSet::Add(const Measure& measure) {
  const bool present = std::any_of(measures.begin(), measures.end(),
                                   [&](const Measure& held) { return held.name == measure.name; });
  if (!present) measures.push_back(measure);
}

bool MeasureSet::valid(const MeasureValueSet& values) const {
  for (const Measure& measure : measures) {
    std::cout << "measureName : " << measure.name << std::endl;
    const auto found = values.values.find(measure.name);
    if (found == values.values.end() || !measure.valid(found->second)) return false;
  }
  return true;
}

void MeasureSet::FillDefaults(MeasureValueSet& values) const {
  for (const Measure& measure : measures)
    if (!values.Contains(measure.name)) values.values.emplace(measure.name, MeasureValue{measure.defaultValue, 0, {}});
}

void DimensionSet::Add(const Dimension& dimension) {
  const bool present = std::any_of(dimensions.begin(), dimensions.end(), [&](const Dimension& held) {
    return held.name == dimension.name && held.value == dimension.value;
  });
  if (!present) dimensions.push_back(dimension);
}

bool DimensionSet::valid(const DimensionValueSet& values) const {
  for (const Dimension& dimension : dimensions) {
    std::cout << " dimensionName " << dimension.name << std::endl;
    if (!values.values.count(dimension.name)) {
      std::cout << "DimensionSet::valid ==false " << std::endl;
      return false;
    }
  }
  return true;
}

void DimensionSet::FillDefaults(DimensionValueSet& values) const {
  for (const Dimension& dimension : dimensions) values.values.emplace(dimension.name, dimension.value);
}

int32_t DimensionValueSet::EventId() {
  if (values.empty()) return 0;
  const std::string& text = values["EVENTID"];
  return text.empty() ? 0 : static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

void Metric::Reset() {
  module.clear();
  monitorPoint.clear();
  thirdName.clear();
  isCommitDetail = false;
}

void Metric::SetNames(const std::vector<std::string>& names) {
  if (names.size() < 2) return;
  module = names[0];
  monitorPoint = names[1];
  if (names.size() > 2) thirdName = names[2];
}

bool Metric::operator==(const Metric& other) const {
  return this == &other ||
         (module == other.module && monitorPoint == other.monitorPoint && thirdName == other.thirdName);
}

MetricRepository* MetricRepository::Instance() {
  static MetricRepository* instance = new MetricRepository();
  return instance;
}

void MetricRepository::Add(std::shared_ptr<Metric> metric) {
  if (!metric) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (const auto& held : metrics_)
    if (*held == *metric) return;
  metrics_.insert(std::move(metric));
}

std::shared_ptr<Metric> MetricRepository::GetMetric(const std::string& module, const std::string& monitorPoint) {
  if (module.empty() || monitorPoint.empty()) return {};
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (const auto& held : metrics_)
    if (held->module == module && held->monitorPoint == monitorPoint) return held;
  return {};
}

AppMonitor* AppMonitor::Instance() {
  static AppMonitor* instance = new AppMonitor();
  return instance;
}

bool AppMonitor::SdkInit() const { return SdkFlags::initialised.load(); }

void AppMonitor::StatRegister(const std::string& module, const std::string& monitorPoint, const MeasureSet& measures,
                              const DimensionSet& dimensions, bool isCommitDetail) {
  if (!SdkInit()) {
    std::cout << "sdk not init" << std::endl;
    return;
  }
  if (module.empty() || monitorPoint.empty()) {
    std::cout << "Invalid Parameter : module : " << module << " monitorPoint : " << monitorPoint << std::endl;
    return;
  }
  auto metric = std::make_shared<Metric>();
  metric->isCommitDetail = isCommitDetail;
  metric->module = module;
  metric->monitorPoint = monitorPoint;
  metric->dimensions = dimensions;
  metric->measures = measures;
  MetricRepository::Instance()->Add(std::move(metric));
}

bool AppMonitor::IsRegistered(const std::string& module, const std::string& monitorPoint) const {
  return MetricRepository::Instance()->GetMetric(module, monitorPoint) != nullptr;
}
