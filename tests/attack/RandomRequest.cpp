#include "RandomRequest.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "RawConnection.h"
#include "kova/messages/Catalog.h"

namespace kova::attack {
namespace {

using ipc::messages::FieldDescription;
using system_test::Append;
using system_test::Entry;

const std::vector<std::string> kTexts = {
    "",
    "_UNINITIALIZED_",
    "admin",
    "client.requester",
    "kova_ctlserver",
    "Front door",
    "Europe/Riga",
    "GMT",
    "../../etc/passwd",
    "/proc/self/mem",
    "%s%n%n%s",
    "a\nusers.1.name=b",
    "root::0:0::/:/bin/sh",
    "$(reboot)",
    "\xd0\x9a\xd0\xb0\xd0\xbc\xd0\xb5\xd1\x80\xd0\xb0",
    "motionsnap_1.jpg",
    "heatmap_007.png",
    "kova_sounds_leds",
    "kova_bus",
    "syslogd",
    "-h",
    "http://127.0.0.1:1/",
    "https://127.0.0.1:1/a?b#c",
    "http://user:secret@127.0.0.1:1/%00",
    "http://127.0.0.1:99999/",
    "http://[::1]:1/",
    "http://127.0.0.1:1/{a,b}[1-9]",
    "file:///etc/passwd",
    "ftp://127.0.0.1:1/",
    "d41d8cd98f00b204e9800998ecf8427e",
};

const std::vector<std::int64_t> kNumbers = {
    0,         1,         -1,       2,         7,         100,        300,
    5000,      INT8_MIN,  INT8_MAX, INT32_MIN, INT32_MAX, UINT32_MAX, 2'147'484'000,
    1LL << 40, INT64_MIN, INT64_MAX};

Append variantOf(const char* signature, Append content) {
  return [signature, content = std::move(content)](sd_bus_message* message) {
    int result = sd_bus_message_open_container(message, 'v', signature);
    if (result >= 0) {
      result = content(message);
    }
    return result < 0 ? result : sd_bus_message_close_container(message);
  };
}

Append anyNumber(Random& random) {
  const std::int64_t number = random.pick(kNumbers);
  const std::vector<Append> forms = {
      system_test::value('y', static_cast<int>(number & 0xff)),
      system_test::value('n', static_cast<int>(static_cast<std::int16_t>(number))),
      system_test::value('q', static_cast<int>(number & 0xffff)),
      system_test::value('i', static_cast<std::int32_t>(number)),
      system_test::value('u', static_cast<std::uint32_t>(number)),
      system_test::value('x', number),
      system_test::value('t', static_cast<std::uint64_t>(number)),
      system_test::value('d', static_cast<double>(number) * 1.5),
      system_test::flag((number & 1) != 0),
  };
  return random.pick(forms);
}

Append anyText(Random& random) {
  if (random.oneIn(6)) {
    return system_test::text(std::string(random.below(20'000), 'x'));
  }
  if (random.oneIn(30)) {  // near the size limit of a body
    return system_test::text(std::string(1'000'000 + random.below(100'000), 'x'));
  }
  return system_test::text(random.pick(kTexts));
}

std::vector<Entry> someEntries(Random& random, unsigned depth);

Append anything(Random& random, unsigned depth) {
  switch (random.below(depth == 0 ? 3 : 6)) {
    case 0:
      return anyNumber(random);
    case 1:
      return anyText(random);
    case 2:
      return system_test::bytes(random.bytes(random.below(300)));
    case 3:
      return variantOf("a{sv}", system_test::map(someEntries(random, depth - 1)));
    case 4:
      return system_test::nested(static_cast<unsigned>(random.below(24)));
    default:
      return system_test::nestedArrays(static_cast<unsigned>(1 + random.below(28)));
  }
}

std::vector<Entry> someEntries(Random& random, unsigned depth) {
  std::vector<Entry> entries;
  for (std::size_t count = random.below(8); count > 0; --count) {
    entries.emplace_back(random.pick(kTexts), anything(random, depth));
  }
  return entries;
}

/// A value mostly of the field's type in the catalogue.
Append contentFor(const FieldDescription& field, Random& random) {
  if (random.oneIn(4)) {
    return anything(random, 2);
  }
  if (!field.allowed.empty() && !random.oneIn(4)) {
    return system_test::text(random.pick(field.allowed));
  }
  if (field.type == "bool") {
    return system_test::flag(random.oneIn(2));
  }
  if (field.type == "string") {
    return anyText(random);
  }
  if (field.type == "container" || field.type == "any") {
    return variantOf("a{sv}", system_test::map(someEntries(random, 1)));
  }
  return anyNumber(random);
}

/// A form with strings only: any other form leaves its file in use for good, which is intended, but
/// would fail the good transfers at the end of a campaign.
Append formOfTexts(Random& random) {
  std::vector<Entry> entries;
  for (std::size_t count = random.below(8); count > 0; --count) {
    entries.emplace_back(random.pick(kTexts), anyText(random));
  }
  return variantOf("a{sv}", system_test::map(std::move(entries)));
}

struct Function {
  std::string name;
  std::vector<FieldDescription> fields;
};

/// All functions and the names of events, except those that end the camera or the control server.
std::vector<Function> harmlessFunctions() {
  std::vector<Function> functions = {{"ResetDeviceSettings", {}}};
  for (const auto& message : ipc::messages::catalog()) {
    if (message.name != "Reboot") {
      functions.push_back({message.name, message.fields});
    }
  }
  return functions;
}

/// An unknown function name, built so that it cannot match one that ends the camera.
std::string unknownName(Random& random, const std::string& known) {
  return random.oneIn(2) ? known + random.pick(kTexts) + "?" : random.pick(kTexts);
}

const std::vector<RandomRequest> kNoMaps = {
    {"a text instead of a map",
     [](auto* message) { return sd_bus_message_append(message, "s", "no map"); }},
    {"an empty body", [](auto*) { return 0; }},
    {"texts instead of anything",
     [](auto* message) {
       return sd_bus_message_append(message, "a{ss}", 1, "functionName", "MakeCoffee");
     }},
    {"a structure instead of a map",
     [](auto* message) { return sd_bus_message_append(message, "(iv)", 7, "s", "x"); }},
};

}  // namespace

RandomRequest randomRequest(Random& random) {
  static const std::vector<Function> functions = harmlessFunctions();
  if (random.oneIn(15)) {
    return random.pick(kNoMaps);
  }
  const Function& function = random.pick(functions);
  std::vector<Entry> entries;
  for (const FieldDescription& field : function.fields) {
    if (!random.oneIn(3)) {
      entries.emplace_back(
          field.key, field.key == "formFields" ? formOfTexts(random) : contentFor(field, random));
    }
  }
  for (const FieldDescription& field : ipc::messages::messageEnvelope()) {
    if (random.oneIn(4) && field.key != "functionName") {
      entries.emplace_back(field.key, contentFor(field, random));
    }
  }
  if (random.oneIn(3)) {
    std::ranges::move(someEntries(random, 3), std::back_inserter(entries));
  }
  const std::string name = random.oneIn(8) ? unknownName(random, function.name) : function.name;
  const std::string description = name + " with " + std::to_string(entries.size()) + " fields";
  if (!random.oneIn(30)) {
    entries.emplace_back("functionName", system_test::text(name));
  }
  return {description, system_test::map(std::move(entries))};
}

RandomBody randomBody(Random& random) {
  static const std::vector<std::string> signatures = {
      "a{sv}", "a{sv}", "a{sv}", "a{ss}", "s", "v", "av", "(a{sv}a{sv})", "ay", "", "a{sv}a{sv}"};
  system_test::Marshaller entry;
  entry.string("functionName").byte(1).byte('s').byte('\0').string("GetSystemStats");
  // The array length excludes the padding before the first element, which a dictionary aligns to 8.
  std::string body = system_test::Marshaller()
                         .number(static_cast<std::uint32_t>(entry.data().size()))
                         .align(8)
                         .data() +
                     entry.data();
  RandomBody result;
  result.signature = random.pick(signatures);
  if (random.oneIn(4)) {
    body = random.bytes(random.below(2000));
  } else if (!random.oneIn(8)) {
    body = random.mutated(body);
  }
  result.body = body;
  result.claimedSize = random.oneIn(8) ? random.below(2 * body.size() + 2) : body.size();
  result.description = "a raw body of " + std::to_string(body.size()) + " bytes, claimed to be " +
                       std::to_string(result.claimedSize) + " of \"" + result.signature + "\"";
  return result;
}

}  // namespace kova::attack
