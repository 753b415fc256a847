// The standard validators with their exact texts. Attribute validators skip
// null and unknown values (except the "at least one / exactly one" family and
// IsRequired, which act on null). None quotes a Sensitive or WriteOnly value:
// for those the detail ends before its ", got: ..." part.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tfplugin/framework/path.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/schema.h"

namespace framework {

using ValidatorPtr = std::shared_ptr<const Validator>;

// A validator from a function (custom checks).
ValidatorPtr ValidatorFunc(std::string description,
                           std::function<void(const ValidatorRequest&, ValidatorResponse&)> fn);

// Shared message builders, for custom validators that speak like the standard ones.
// "Attribute <p> <description>, got: <value>" (", got: ..." left out when sensitive).
Diagnostic InvalidAttributeValue(const ValidatorRequest& req, const std::string& description, const std::string& got);
Diagnostic InvalidAttributeValueLength(const ValidatorRequest& req, const std::string& description,
                                       const std::string& got);
Diagnostic InvalidAttributeValueMatch(const ValidatorRequest& req, const std::string& description,
                                      const std::string& got);
Diagnostic InvalidAttributeCombination(const Path& p, const std::string& description);
Diagnostic InvalidValidatorUsage(const Path& p, const std::string& name, const std::string& text);

namespace stringvalidator {
ValidatorPtr LengthBetween(int64_t min, int64_t max);  // bytes
ValidatorPtr LengthAtLeast(int64_t min);
ValidatorPtr LengthAtMost(int64_t max);
ValidatorPtr UTF8LengthBetween(int64_t min, int64_t max);  // characters
ValidatorPtr UTF8LengthAtLeast(int64_t min);
ValidatorPtr UTF8LengthAtMost(int64_t max);
// RE2 syntax, unanchored unless the pattern anchors itself.
ValidatorPtr RegexMatches(const std::string& pattern, std::string message);
ValidatorPtr OneOf(std::vector<std::string> values);
ValidatorPtr OneOfCaseInsensitive(std::vector<std::string> values);
ValidatorPtr NoneOf(std::vector<std::string> values);
ValidatorPtr NoneOfCaseInsensitive(std::vector<std::string> values);
}  // namespace stringvalidator

namespace int64validator {
ValidatorPtr Between(int64_t min, int64_t max);
ValidatorPtr AtLeast(int64_t min);
ValidatorPtr AtMost(int64_t max);
ValidatorPtr OneOf(std::vector<int64_t> values);
ValidatorPtr NoneOf(std::vector<int64_t> values);
}  // namespace int64validator

namespace float64validator {
ValidatorPtr Between(double min, double max);
ValidatorPtr AtLeast(double min);
ValidatorPtr AtMost(double max);
}  // namespace float64validator

// List and set validators share their behaviour; the texts name the kind.
namespace listvalidator {
ValidatorPtr SizeBetween(int64_t min, int64_t max);
ValidatorPtr SizeAtLeast(int64_t min);
ValidatorPtr SizeAtMost(int64_t max);
ValidatorPtr ValueStringsAre(std::vector<ValidatorPtr> validators);
ValidatorPtr ValueInt64sAre(std::vector<ValidatorPtr> validators);
ValidatorPtr UniqueValues();
ValidatorPtr NoNullValues();
ValidatorPtr IsRequired();
}  // namespace listvalidator

namespace setvalidator {
ValidatorPtr SizeBetween(int64_t min, int64_t max);
ValidatorPtr SizeAtLeast(int64_t min);
ValidatorPtr SizeAtMost(int64_t max);
ValidatorPtr ValueStringsAre(std::vector<ValidatorPtr> validators);
ValidatorPtr ValueInt64sAre(std::vector<ValidatorPtr> validators);
ValidatorPtr IsRequired();
}  // namespace setvalidator

namespace objectvalidator {
ValidatorPtr IsRequired();
}  // namespace objectvalidator

// Path-expression validators, for attributes of every kind.
ValidatorPtr ConflictsWith(std::vector<Expression> expressions);
ValidatorPtr AlsoRequires(std::vector<Expression> expressions);
ValidatorPtr ExactlyOneOf(std::vector<Expression> expressions);
ValidatorPtr AtLeastOneOf(std::vector<Expression> expressions);

// Configuration-wide validators (resources, data sources, the provider).
namespace configvalidator {
std::shared_ptr<const ConfigValidator> Conflicting(std::vector<Expression> expressions);
std::shared_ptr<const ConfigValidator> RequiredTogether(std::vector<Expression> expressions);
std::shared_ptr<const ConfigValidator> ExactlyOneOf(std::vector<Expression> expressions);
std::shared_ptr<const ConfigValidator> AtLeastOneOf(std::vector<Expression> expressions);
}  // namespace configvalidator

// Text helpers for validators: UTF-8 character count and simple case folding.
size_t UTF8Length(const std::string& s);
std::string FoldCase(const std::string& s);

}  // namespace framework
