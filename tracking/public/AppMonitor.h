// The app monitor's declarations: the measure and dimension values a host
// builds through the exported handles, the registered stat metrics, and the
// checks a stat commit runs against its metric. The handle types of
// KqForPC.h are these classes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct MeasureBucket {
  double min = 0;
  double max = 0;
  int32_t count = 0;
};

struct MeasureValue {
  double value = 0;
  double offset = 0;
  std::vector<MeasureBucket> buckets;
};

// Measure name to value, names in byte order.
class MeasureValueSet {
 public:
  void Set(const std::string& name, const MeasureValue& value) { values[name] = value; }
  // A zero value when the name is missing.
  MeasureValue Get(const std::string& name) const;
  bool Contains(const std::string& name) const { return values.count(name) != 0; }

  std::map<std::string, MeasureValue> values;
};

struct Measure {
  void AddRange(double minimum, double maximum);
  void SetBounds(std::vector<double> values) { bounds = std::move(values); }
  // min <= value < max over the first and last bounds (-2^31 and 2^31 - 1
  // when missing); prints the value and the limits on standard output.
  bool valid(const MeasureValue& value) const;

  std::string name;
  double defaultValue = 0;
  std::vector<double> bounds;
};

class MeasureSet {
 public:
  // A measure whose name is present already is not added.
  void Add(const Measure& measure);
  bool valid(const MeasureValueSet& values) const;
  void FillDefaults(MeasureValueSet& values) const;
  void Clear() { measures.clear(); }

  std::vector<Measure> measures;
};

struct Dimension {
  std::string Value() const { return value; }

  std::string name;
  std::string value;
};

class DimensionValueSet;

class DimensionSet {
 public:
  // One name may come with several values; a (name, value) pair once.
  void Add(const Dimension& dimension);
  bool valid(const DimensionValueSet& values) const;
  void FillDefaults(DimensionValueSet& values) const;
  void Clear() { dimensions.clear(); }

  std::vector<Dimension> dimensions;
};

// Dimension name to value, names in byte order. Sets order pair by pair
// (name, then value, bytewise), a set that runs out first being the lesser.
class DimensionValueSet {
 public:
  DimensionValueSet() = default;
  // Declared, since the virtual destructor would leave a set without a move:
  // every key handed on (into the taken map, into a commit's held key)
  // would copy its pairs.
  DimensionValueSet(const DimensionValueSet&) = default;
  DimensionValueSet(DimensionValueSet&&) noexcept = default;
  DimensionValueSet& operator=(const DimensionValueSet&) = default;
  DimensionValueSet& operator=(DimensionValueSet&&) noexcept = default;
  virtual ~DimensionValueSet() = default;
  virtual void Clear() { values.clear(); }
  // A present name keeps its first value.
  void Add(const std::string& name, const std::string& value) { values.emplace(name, value); }
  // The decimal value under "EVENTID": 0 for an empty set or value (the
  // key is inserted, empty, when missing).
  int32_t EventId();

  bool operator<(const DimensionValueSet& other) const { return values < other.values; }
  bool operator==(const DimensionValueSet& other) const { return values == other.values; }

  std::map<std::string, std::string> values;
};

class KqDimensionValueSet : public DimensionValueSet {};

class Metric {
 public:
  virtual ~Metric() = default;
  virtual void Reset();
  virtual void SetNames(const std::vector<std::string>& names);
  bool operator==(const Metric& other) const;

  bool isCommitDetail = false;
  std::string module;
  std::string monitorPoint;
  std::string thirdName;
  DimensionSet dimensions;
  MeasureSet measures;
};

// The registered stat metrics: the first registration of a module and
// monitor point stays. Any thread.
class MetricRepository {
 public:
  static MetricRepository* Instance();
  void Add(std::shared_ptr<Metric> metric);
  std::shared_ptr<Metric> GetMetric(const std::string& module, const std::string& monitorPoint);

 private:
  std::recursive_mutex lock_;
  std::set<std::shared_ptr<Metric>> metrics_;
};

class AppMonitor {
 public:
  static AppMonitor* Instance();
  // Set once the SDK's initialisation has completed.
  bool SdkInit() const;
  void StatRegister(const std::string& module, const std::string& monitorPoint, const MeasureSet& measures,
                    const DimensionSet& dimensions, bool isCommitDetail);
  bool IsRegistered(const std::string& module, const std::string& monitorPoint) const;
};
