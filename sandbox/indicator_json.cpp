/*
 * Writes synthetic threat indicators as JSON text, deriving generated values from hashes of the
 * seed, the index and a salt, so that equal views and field sets give equal text. AppendIndicator
 * makes a short-lived Writer, whose Object walks the fields in enum order and takes each value
 * from the overrides or else from Generated, which picks the method for that field. These methods
 * append straight to the caller's string, so the order of calls is the order of the output.
 * GeneratedType draws an indicator's type by the same hashing, before there is a view to write.
 */
#include "sandbox/indicator_json.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "json/json.h"
#include "sandbox/synthetic.h"

namespace agent::sandbox {
namespace {

// Salts of the generated attributes: one per independent choice; lists of values use the salt
// shifted left by 8 plus the element's position.
enum Salt : std::uint64_t {
  // Numbering runs on from here, so a salt inserted in the middle shifts all later ones and
  // changes the data generated for a given seed. Add new salts at the end.
  kTypeSalt = 1000,
  kValueSalt,
  kPortSalt,
  kWordSalt,
  kZoneSalt,
  kCveSalt,
  kCategorySalt,
  kFeedSalt,
  kActorSalt,
  kMalwareSalt,
  kConfidenceSalt,
  kContextSalt,
  kRelatedSalt,
  kNetworkSalt,
  kFileSalt,
  kSeenSalt,
  kHashSalt,
};

// The tables are indexed by hash values, so adding, removing or reordering entries changes the
// generated data. Entries are written into the JSON without escaping and must hold no quotes,
// backslashes or control characters.
constexpr std::string_view kWords[] = {"secure", "login",  "update", "cloud",   "mail",  "account",
                                       "verify", "portal", "office", "bank",    "pay",   "files",
                                       "cdn",    "static", "api",    "support", "micro", "online",
                                       "signin", "wallet", "drive",  "docs",    "track", "service"};
constexpr std::string_view kTlds[] = {"com", "net", "org", "info", "biz", "xyz",
                                      "top", "ru",  "io",  "co",   "cc",  "online"};
constexpr std::string_view kPaths[] = {"wp-admin", "images", "download", "invoice",
                                       "auth",     "gate",   "panel",    "files"};
// Repeated entries act as weights: of ten, five are MALICIOUS, three SUSPICIOUS, one CLEAN and one
// UNKNOWN.
constexpr std::string_view kZones[] = {"MALICIOUS", "MALICIOUS",  "MALICIOUS",  "MALICIOUS",
                                       "MALICIOUS", "SUSPICIOUS", "SUSPICIOUS", "SUSPICIOUS",
                                       "CLEAN",     "UNKNOWN"};
constexpr std::string_view kCategories[] = {"botnet",     "c2",       "phishing", "malware",
                                            "ransomware", "spam",     "scanner",  "exploit",
                                            "apt",        "tor_exit", "miner",    "stealer"};
constexpr std::string_view kActors[] = {"Sandworm", "Lazarus", "FIN7",          "APT28",
                                        "Turla",    "TA505",   "Wizard Spider", "Kimsuky"};
constexpr std::string_view kMalware[] = {"Emotet",  "TrickBot",      "QakBot",  "AgentTesla",
                                         "RedLine", "Cobalt Strike", "LockBit", "Mirai"};
constexpr std::string_view kSources[] = {"honeypot", "sandbox",    "crawler",   "partner",
                                         "sinkhole", "dns_sensor", "mail_trap", "analyst"};
constexpr std::string_view kCountries[] = {"NL", "US", "DE", "RU", "CN", "BR",
                                           "SG", "FR", "GB", "UA", "IN", "KR"};
constexpr std::string_view kIsps[] = {"Example Hosting B.V.", "Sample Cloud LLC",
                                      "Demo Networks Ltd", "Placeholder Telecom"};
constexpr std::string_view kExtensions[] = {"exe", "dll", "js", "docm", "apk", "ps1", "elf", "zip"};

// Writes one indicator object. It borrows the output string and the view, and the comma state is
// not reset, so each object needs a new Writer.
class Writer {
 public:
  Writer(std::string& out, const IndicatorView& view) : out_(out), v_(view) {}

  // Depends on nothing but seed, index and salt, so methods that ask for the same salt see the
  // same number and their values agree.
  std::uint64_t H(std::uint64_t salt) const { return Hash(v_.seed, v_.index, salt); }

  // Puts the comma before every key but the first. This serves the outer object alone; nested
  // objects and arrays write their own separators.
  void Key(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }
  // Adds quotes but no escaping, so it suits the fixed tables and vocabulary names. Text from
  // elsewhere goes through json::AppendQuoted.
  void Text(std::string_view text) {
    out_ += '"';
    out_ += text;
    out_ += '"';
  }
  void Time(std::int64_t micros) {
    out_ += '"';
    AppendTime(out_, micros, v_.index, Quirked());
    out_ += '"';
  }
  // Lets a view without quirks behave as one with default quirks, so callers need no null check.
  const Quirks& Quirked() const {
    static const Quirks kPolite;
    return v_.quirks != nullptr ? *v_.quirks : kPolite;
  }
  void Id() {
    out_ += '"';
    // Remembers where the id begins, so that the upper-casing below leaves the text already in the
    // output alone.
    const std::size_t start = out_.size();
    AppendUuid(out_, MakeUuid(v_.seed, v_.index, kIndicatorSalt));
    if (Quirked().upper_ids) {
      std::transform(out_.begin() + static_cast<std::ptrdiff_t>(start), out_.end(),
                     out_.begin() + static_cast<std::ptrdiff_t>(start),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    out_ += '"';
  }

  void Ipv4(std::uint32_t bits) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      AppendUint(out_, (bits >> shift) & 0xFF);
      if (shift != 0) out_ += '.';
    }
  }
  // Four groups come from the hash and the last two from the index, low half first: index 0x12345
  // ends in the groups 0x2345 and 0x1. Two indexes therefore never give the same address.
  void Ipv6(std::uint64_t h) {
    out_ += "2001:db8";
    for (int shift = 48; shift >= 0; shift -= 16) {
      out_ += ':';
      AppendHex(out_, (h >> shift) & 0xFFFF, 4);
    }
    out_ += ":";
    AppendHex(out_, v_.index & 0xFFFF, 4);
    out_ += ":";
    AppendHex(out_, v_.index >> 16, 4);
  }
  // Ranges from 1024 to 65023, so it stays above the well-known ports and within 16 bits.
  void Port() { AppendUint(out_, 1024 + H(kPortSalt) % 64000); }
  // Unique per index: the base-36 index is part of the name.
  void DomainName() {
    const std::uint64_t h = H(kWordSalt);
    out_ += Pick(kWords, h);
    out_ += '-';
    out_ += Pick(kWords, h >> 8);
    AppendBase36(out_, v_.index);
    out_ += '.';
    out_ += Pick(kTlds, h >> 16);
  }
  // Writes `words` hashes of 16 hex digits, the last cut to `last_digits`: SHA-1 is 16 + 16 + 8 =
  // 40 digits. All three digests start from the same words, so an indicator's MD5 text is also the
  // start of its SHA-1 and SHA-256.
  void Digest(int words, int last_digits) {
    for (int i = 0; i < words; ++i) {
      AppendHex(out_, H((kHashSalt << 8) + static_cast<std::uint64_t>(i)),
                i + 1 == words ? last_digits : 16);
    }
  }
  void Md5() { Digest(2, 16); }
  void Sha1() { Digest(3, 8); }
  void Sha256() { Digest(4, 16); }
  // The XOR value depends on the seed alone, so different indexes still differ when they reach
  // Permute32.
  std::uint32_t Ipv4Bits() const {
    return Permute32(v_.index ^ static_cast<std::uint32_t>(Mix(v_.seed)));
  }

  void Value() {
    out_ += '"';
    switch (v_.type) {
      case IocType::kIpv4:
        Ipv4(Ipv4Bits());
        break;
      case IocType::kIpv6:
        Ipv6(H(kValueSalt));
        break;
      case IocType::kSocketV4:
        Ipv4(Ipv4Bits());
        out_ += ':';
        Port();
        break;
      case IocType::kSocketV6:
        out_ += '[';
        Ipv6(H(kValueSalt));
        out_ += "]:";
        Port();
        break;
      case IocType::kDomain:
        DomainName();
        break;
      case IocType::kUrl:
        // One hash serves the whole URL: its remainder by 3 picks the scheme, http for about one
        // in three, and higher bits pick the path and the script name.
        out_ += H(kValueSalt) % 3 == 0 ? "http://" : "https://";
        DomainName();
        out_ += '/';
        out_ += Pick(kPaths, H(kValueSalt) >> 8);
        out_ += '/';
        AppendHex(out_, H(kValueSalt) >> 20, 8);
        out_ += ".php";
        break;
      case IocType::kMd5:
        Md5();
        break;
      case IocType::kSha1:
        Sha1();
        break;
      case IocType::kFile:
      case IocType::kSha256:
        Sha256();
        break;
    }
    out_ += '"';
  }

  // Uses the zone and category salts, so the wording fits the generated "zone" field. An override
  // of "zone" does not reach this text, since the zone is drawn again here.
  void Description() {
    out_ += '"';
    out_ += Pick(kZones, H(kZoneSalt)) == "CLEAN" ? "Benign " : "Observed ";
    out_ += Name(v_.type);
    out_ += " indicator linked to ";
    out_ += Pick(kCategories, H(kCategorySalt));
    out_ += " activity, reported by ";
    out_ += Pick(kSources, H(kContextSalt));
    out_ += " #";
    AppendUint(out_, v_.index);
    out_ += '"';
  }

  // Builds the same UUID as Id but leaves out the upper-casing quirk, so the link keeps one
  // spelling.
  void PortalUrl() {
    out_ += "\"https://portal.sandbox.test/indicators/";
    AppendUuid(out_, MakeUuid(v_.seed, v_.index, kIndicatorSalt));
    out_ += '"';
  }

  // Goes back 0 to 29 whole days from the creation time, so an indicator is never first seen after
  // it was created.
  std::int64_t FirstSeen() const {
    return v_.created_at - static_cast<std::int64_t>(H(kSeenSalt) % 30) * kMicrosPerDay;
  }

  // Writes zero to two entries, with years from 2018 to 2024 and numbers from 10000 to 49999. Each
  // entry reads its own bit positions: the year from bit 8 or 16, the number from bit 24 or 40.
  void Cve() {
    out_ += '[';
    const std::uint64_t h = H(kCveSalt);
    const auto count = h % 3;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (i != 0) out_ += ',';
      out_ += "\"CVE-20";
      AppendUint(out_, 18 + (h >> (8 + i * 8)) % 7);
      out_ += '-';
      AppendUint(out_, 10000 + (h >> (24 + i * 16)) % 40000);
      out_ += '"';
    }
    out_ += ']';
  }

  // Steps through the table by fives from a hashed start. With the twelve categories and h % 12 =
  // 10, h % 3 is 1, so "categories" gets two entries, 10 and 15 % 12 = 3: "miner" and "malware".
  // Check that the steps still differ before changing a table's length.
  template <std::size_t N>
  void Names(const std::string_view (&names)[N], std::uint64_t h, std::uint64_t count) {
    out_ += '[';
    for (std::uint64_t i = 0; i < count; ++i) {
      if (i != 0) out_ += ',';
      Text(names[(h + i * 5) % N]);  // distinct for count <= 3 since 5 * i mod N differs
    }
    out_ += ']';
  }

  void Feeds() {
    out_ += '[';
    // The feed list is dereferenced unchecked, so the view must carry one, though it may be empty,
    // which gives "[]". Overrides and quirks may be null.
    const std::vector<FeedRef>& feeds = *v_.feeds;
    const std::uint64_t h = H(kFeedSalt);
    const std::uint64_t count = feeds.empty() ? 0 : 1 + h % 2;
    for (std::uint64_t i = 0; i < count; ++i) {
      const FeedRef& feed = feeds[(h / 7 + i * 3) % feeds.size()];
      if (i != 0) out_ += ',';
      out_ += "{\"id\":";
      // Feed ids and names come from the caller rather than from the tables here, so they are
      // escaped.
      json::AppendQuoted(out_, feed.id);
      out_ += ",\"name\":";
      json::AppendQuoted(out_, feed.name);
      out_ += '}';
    }
    out_ += ']';
  }

  void Attributes() {
    const std::uint64_t h = H(kActorSalt);
    out_ += "{\"confidence\":";
    // Gives a confidence from 40 to 100.
    AppendUint(out_, 40 + H(kConfidenceSalt) % 61);
    out_ += ",\"malwares\":";
    Names(kMalware, H(kMalwareSalt), H(kMalwareSalt) % 3);
    out_ += ",\"severity\":";
    Text(h % 3 == 0 ? "high" : h % 3 == 1 ? "medium" : "low");
    out_ += ",\"tags\":";
    // Starting one entry after "categories" gives offsets 1 and 6 against 0, 5 and 10, so the tags
    // never repeat a listed category.
    Names(kCategories, H(kCategorySalt) + 1, 2);
    out_ += ",\"threat_actors\":";
    Names(kActors, h >> 4, (h >> 12) % 3);
    out_ += ",\"tlp\":";
    Text((h >> 20) % 2 == 0 ? "amber" : "green");
    out_ += '}';
  }

  // Writes two to four sightings. Their sources are neighbours in a table of eight, so no source
  // appears twice.
  void Contexts() {
    out_ += '[';
    const std::uint64_t h = H(kContextSalt);
    const std::uint64_t count = 2 + h % 3;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (i != 0) out_ += ',';
      const std::string_view source = kSources[(h + i) % std::size(kSources)];
      out_ += "{\"source\":";
      Text(source);
      out_ += ",\"observed_at\":";
      // Sightings are a third of a day apart, starting at the first-seen time, so the list is in
      // time order.
      Time(FirstSeen() + static_cast<std::int64_t>(i) * kMicrosPerDay / 3);
      out_ += ",\"description\":\"Seen by ";
      out_ += source;
      out_ += " during ";
      out_ += kCategories[(h >> 8) % std::size(kCategories)];
      out_ += " analysis; sample ";
      AppendHex(out_, Hash(v_.seed, v_.index, (kContextSalt << 8) + i), 12);
      out_ += "\",\"reference\":\"https://intel.sandbox.test/reports/";
      // The offset of 16 keeps these salts apart from those of the sample above, as i stays below
      // 4.
      AppendHex(out_, Hash(v_.seed, v_.index, (kContextSalt << 8) + 16 + i), 16);
      out_ += "\"}";
    }
    out_ += ']';
  }

  void RelatedObjects() {
    out_ += '[';
    const std::uint64_t h = H(kRelatedSalt);
    const std::uint64_t count = 1 + h % 3;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (i != 0) out_ += ',';
      const std::uint64_t r = Hash(v_.seed, v_.index, (kRelatedSalt << 8) + i);
      out_ += "{\"id\":\"";
      // The id uses a salt other than kIndicatorSalt, which marks the ids of the store's own
      // indicators.
      AppendUuid(out_, MakeUuid(v_.seed, static_cast<std::uint32_t>(r), kRelatedSalt + i));
      out_ += "\",\"type\":";
      if (r % 2 == 0) {
        out_ += "\"DOMAIN\",\"value\":\"";
        out_ += Pick(kWords, r >> 8);
        AppendBase36(out_, r >> 40);
        out_ += '.';
        out_ += Pick(kTlds, r >> 16);
      } else {
        out_ += "\"IPV4\",\"value\":\"";
        Ipv4(static_cast<std::uint32_t>(r >> 16));
      }
      out_ += "\"}";
    }
    out_ += ']';
  }

  // Applies to addresses and sockets; other types get null, so the key is still present.
  void Network() {
    switch (v_.type) {
      case IocType::kIpv4:
      case IocType::kIpv6:
      case IocType::kSocketV4:
      case IocType::kSocketV6:
        break;
      default:
        out_ += "null";
        return;
    }
    const std::uint64_t h = H(kNetworkSalt);
    out_ += "{\"asn\":";
    AppendUint(out_, 1000 + h % 60000);
    out_ += ",\"country\":";
    Text(Pick(kCountries, h >> 16));
    out_ += ",\"isp\":";
    Text(Pick(kIsps, h >> 24));
    out_ += '}';
  }

  // Applies to files and hashes and is null for other types. The digests repeat those of Value, so
  // a hash indicator's value matches the entry of its kind here.
  void File() {
    switch (v_.type) {
      case IocType::kFile:
      case IocType::kMd5:
      case IocType::kSha1:
      case IocType::kSha256:
        break;
      default:
        out_ += "null";
        return;
    }
    const std::uint64_t h = H(kFileSalt);
    out_ += "{\"md5\":\"";
    Md5();
    out_ += "\",\"name\":\"";
    out_ += Pick(kWords, h);
    out_ += '_';
    AppendHex(out_, h >> 8, 6);
    out_ += '.';
    out_ += Pick(kExtensions, h >> 32);
    out_ += "\",\"sha1\":\"";
    Sha1();
    out_ += "\",\"sha256\":\"";
    Sha256();
    out_ += "\",\"size\":";
    AppendUint(out_, 1024 + (h >> 40) % 8'000'000);
    out_ += '}';
  }

  void Generated(Field field) {
    switch (field) {
      case Field::kId:
        Id();
        break;
      case Field::kType:
        Text(Name(v_.type));
        break;
      case Field::kValue:
        Value();
        break;
      case Field::kDescription:
        Description();
        break;
      case Field::kPortalUrl:
        PortalUrl();
        break;
      case Field::kCreatedAt:
        Time(v_.created_at);
        break;
      case Field::kUpdatedAt:
        // The quirk affects "updated_at" alone; "last_seen" carries the same time and is still
        // written.
        if (EveryNth(Quirked().null_times, v_.index)) {
          out_ += "null";
        } else {
          Time(v_.updated_at);
        }
        break;
      case Field::kFirstSeen:
        Time(FirstSeen());
        break;
      case Field::kLastSeen:
        Time(v_.updated_at);
        break;
      case Field::kZone:
        Text(Pick(kZones, H(kZoneSalt)));
        break;
      case Field::kCve:
        Cve();
        break;
      case Field::kCategories:
        Names(kCategories, H(kCategorySalt), 1 + H(kCategorySalt) % 3);
        break;
      case Field::kFeeds:
        Feeds();
        break;
      case Field::kAttributes:
        Attributes();
        break;
      case Field::kContexts:
        Contexts();
        break;
      case Field::kRelatedObjects:
        RelatedObjects();
        break;
      case Field::kNetwork:
        Network();
        break;
      case Field::kFile:
        File();
        break;
    }
  }

  // An empty set selects every field. For example, a set holding just "value" yields "id",
  // "action", "value" and "updated_at", in the order of the enum.
  void Object(const FieldSet& fields) {
    out_ += '{';
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      const auto field = static_cast<Field>(i);
      const bool always = field == Field::kId || field == Field::kUpdatedAt;
      if (!always && fields.any() && !fields.test(i)) continue;
      Key(Name(field));
      // Presence decides, not content, so an override that holds JSON null is written as null
      // instead of falling back to the generated value.
      const json::Value* custom = v_.overrides ? v_.overrides->Find(Name(field)) : nullptr;
      if (custom != nullptr) {
        json::EncodeTo(out_, *custom);
      } else {
        Generated(field);
      }
      // The action is not a Field: it can be neither selected nor overridden, and it is tied to
      // the id, which is always written.
      if (field == Field::kId) {
        Key("action");
        Text(Name(v_.action));
      }
    }
    // The cut-off literal is deliberate: it makes the object, and with it the whole page, invalid
    // JSON for the indexes the quirk selects.
    if (EveryNth(Quirked().malformed, v_.index)) {
      Key("extensions");
      out_ += "{\"flag\":tru}";
    }
    out_ += '}';
  }

 private:
  std::string& out_;
  const IndicatorView& v_;
  bool first_ = true;
};

}  // namespace

void AppendIndicator(std::string& out, const IndicatorView& view, const FieldSet& fields) {
  Writer(out, view).Object(fields);
}

// Subtracts weights until the roll fits: a roll of 33 becomes 8, then 3, which is below the third
// weight of 5, so the type with value 2 is returned. The weights must add up to 100 and follow the
// enum's order.
IocType GeneratedType(std::uint64_t seed, std::uint32_t index) {
  // Percent weights, in IocType order: addresses and domains dominate real feeds.
  static constexpr unsigned kWeights[kIocTypeCount] = {25, 5, 5, 2, 20, 15, 3, 8, 7, 10};
  unsigned roll = static_cast<unsigned>(Hash(seed, index, kTypeSalt) % 100);
  for (std::size_t i = 0; i < kIocTypeCount; ++i) {
    if (roll < kWeights[i]) return static_cast<IocType>(i);
    roll -= kWeights[i];
  }
  // Not reached while the weights add up to 100, since the roll is at most 99.
  return IocType::kIpv4;
}

}  // namespace agent::sandbox
