/*
 * Generates a reproducible set of categorised domains and writes pages of them as JSON. The
 * constructor, Add and Touch only change update times in timeline_; a domain's name and categories
 * are computed from the seed and its index each time AppendDomain writes it. Page asks the
 * timeline which indices belong on the page and appends their objects in that order. There is no
 * lock here, so callers must keep changes and page writing apart themselves, as Dataset does with
 * its reader-writer lock.
 */
#include "sandbox/domains.h"

#include <cctype>
#include <string_view>

#include "json/json.h"
#include "sandbox/synthetic.h"

namespace agent::sandbox {
namespace {

constexpr std::int64_t kBaseTime = 1'704'067'200'000'000LL;  // 2024-01-01T00:00:00Z
// Each kind of draw has its own salt, because the same seed, index and salt give the same hash:
// with a shared salt, the length of a gap would depend on whether there was one. Changing a salt
// changes the data a seed produces.
constexpr std::uint64_t kRunSalt = 0xD01;
constexpr std::uint64_t kGapSalt = 0xD02;
constexpr std::uint64_t kNameSalt = 0xD03;
constexpr std::uint64_t kCategorySalt = 0xD04;
constexpr std::uint64_t kAgeSalt = 0xD05;

struct Category {
  int id;
  std::string_view name;
  std::string_view description;
  int group_id;
  std::string_view group_name;
};

constexpr Category kCategories[] = {
    {1, "News", "News and media sites", 10, "Information"},
    {2, "Search Engines", "Web search services", 10, "Information"},
    {3, "Online Shopping", "Retail and marketplaces", 20, "Commerce"},
    {4, "Banking", "Banks and payment services", 20, "Commerce"},
    {5, "Social Networks", "Social media platforms", 30, "Communication"},
    {6, "Webmail", "Web-based e-mail", 30, "Communication"},
    {7, "Gambling", "Betting and casinos", 40, "Adult and Risky"},
    {8, "Phishing", "Credential phishing sites", 50, "Security Threats"},
    {9, "Malware", "Malware distribution", 50, "Security Threats"},
    {10, "Botnet C&C", "Command and control servers", 50, "Security Threats"},
    {11, "Software Updates", "Vendor update services", 60, "Technology"},
    {12, "Cloud Storage", "File hosting and sync", 60, "Technology"},
};
constexpr std::string_view kLabels[] = {"shop",  "news",   "mail", "cloud", "bank",  "game",
                                        "media", "portal", "blog", "store", "files", "travel"};
constexpr std::string_view kTlds[] = {"com", "net", "org", "de", "ru", "io", "fr", "app"};
// A reservation size per object, not a limit: a longer page just makes the string grow.
constexpr std::size_t kDomainSizeHint = 400;

}  // namespace

DomainStore::DomainStore(std::uint64_t seed, std::uint32_t count) : seed_(seed) {
  std::int64_t time = kBaseTime;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Roughly one domain in four keeps the time of the one before it, which creates the runs of
    // equal times that paging has to cope with. The first always moves on, by 1 to 5,000,000
    // microseconds, so no generated time equals kBaseTime.
    if (i == 0 || Hash(seed, i, kRunSalt) % 4 != 0) {
      time += 1 + static_cast<std::int64_t>(Hash(seed, i, kGapSalt) % 5'000'000);
    }
    timeline_.Append(time);
  }
}

std::string DomainStore::Page(const DomainsQuery& query, bool split_runs) const {
  const std::vector<std::uint32_t> page = timeline_.Page(
      query.bound, query.direction, query.limit, [](std::uint32_t) { return true; }, split_runs);
  std::string out;
  out.reserve(2 + page.size() * kDomainSizeHint);
  out += '[';
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (i != 0) out += ',';
    AppendDomain(out, page[i]);
  }
  out += ']';
  return out;
}

// Nothing but the time is stored, since AppendDomain can derive the rest from the new index.
std::uint32_t DomainStore::Add(std::int64_t time) { return timeline_.Append(time); }

void DomainStore::Touch(std::span<const std::uint32_t> indices, std::int64_t time) {
  timeline_.Move(indices, time);
}

void DomainStore::AppendDomain(std::string& out, std::uint32_t index) const {
  const std::uint64_t h = Hash(seed_, index, kNameSalt);
  std::string fqdn;
  if (h % 3 == 0) fqdn += "www.";
  fqdn += Pick(kLabels, h >> 8);
  fqdn += '-';
  AppendBase36(fqdn, index);
  fqdn += '.';
  fqdn += Pick(kTlds, h >> 16);

  // The platform reports the name as it was first seen: here, capitalised and sometimes with
  // the root's trailing dot.
  std::string original = fqdn;
  original[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(original[0])));
  if ((h >> 24) % 4 == 0) original += '.';

  const std::int64_t updated = timeline_.TimeOf(index);
  out += "{\"fqdn\":";
  json::AppendQuoted(out, fqdn);
  out += ",\"original_fqdn\":";
  json::AppendQuoted(out, original);
  out += ",\"categories\":[";
  const std::uint64_t c = Hash(seed_, index, kCategorySalt);
  const std::uint64_t count = 1 + c % 3;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Dividing by 3 drops the remainder already spent on the count. Steps of 5 through 12 entries
    // cannot repeat within three picks: a start at 10 gives 10, 3 and 8. A table of 10 entries
    // would repeat on the third pick.
    const Category& category = kCategories[(c / 3 + i * 5) % std::size(kCategories)];
    if (i != 0) out += ',';
    out += "{\"id\":";
    AppendUint(out, static_cast<std::uint64_t>(category.id));
    out += ",\"name\":";
    json::AppendQuoted(out, category.name);
    out += ",\"description\":";
    json::AppendQuoted(out, category.description);
    out += ",\"group_name\":";
    json::AppendQuoted(out, category.group_name);
    out += ",\"group_id\":";
    AppendUint(out, static_cast<std::uint64_t>(category.group_id));
    out += '}';
  }
  out += "],\"updated_at\":";
  AppendInt(out, updated);
  out += ",\"last_categorized_at\":";
  // The age is below 3,600,000,000 microseconds, one hour, and depends on the index alone, so
  // Touch shifts both times by the same amount.
  AppendInt(out, updated - static_cast<std::int64_t>(Hash(seed_, index, kAgeSalt) % 3'600'000'000));
  out += '}';
}

}  // namespace agent::sandbox
