// Attribute validators shared by several schemas. They report attribute
// errors only, skip null and unknown values, and never quote a Sensitive or
// WriteOnly value.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "tfplugin/framework/path.h"
#include "tfplugin/framework/schema.h"

namespace provider {

using ValidatorPtr = std::shared_ptr<const framework::Validator>;

// Memory in whole gigabytes: a multiple of 1024 MB.
class wholeGigabytes : public framework::Validator {
 public:
  std::string Description() const override;
  void Validate(const framework::ValidatorRequest& req, framework::ValidatorResponse& resp) const override;
};

// Sizes given together (the framework's also-requires check on `others`),
// unless the configuration sets gpu_package (even to an unknown value):
// a package defines the whole machine.
class sizeTogetherUnlessPackage : public framework::Validator {
 public:
  explicit sizeTogetherUnlessPackage(std::vector<framework::Expression> others);
  std::string Description() const override;
  void Validate(const framework::ValidatorRequest& req, framework::ValidatorResponse& resp) const override;

 private:
  std::vector<framework::Expression> others_;
  ValidatorPtr alsoRequires_;
};

// Labels must not begin with the platform's reserved prefix qv- (any case).
class noReservedTagPrefix : public framework::Validator {
 public:
  std::string Description() const override;
  void Validate(const framework::ValidatorRequest& req, framework::ValidatorResponse& resp) const override;
};

// No white space at either end of a text: the platform trims it silently.
class noEdgeSpace : public framework::Validator {
 public:
  std::string Description() const override;
  void Validate(const framework::ValidatorRequest& req, framework::ValidatorResponse& resp) const override;
};

ValidatorPtr wholeGigabytesValidator();
ValidatorPtr sizeTogetherUnlessPackageValidator(std::vector<framework::Expression> others);
ValidatorPtr noReservedTagPrefixValidator();
ValidatorPtr noEdgeSpaceValidator();

// The framework's pattern check over one of the package's compiled patterns
// (patterns.h): "Invalid Attribute Value Match" with `message`, or with the
// standard "value must match regular expression '<pattern>'" when empty.
ValidatorPtr matchesPattern(const re2::RE2& pattern, std::string message);

}  // namespace provider
