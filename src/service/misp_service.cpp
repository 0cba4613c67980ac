#include "service/misp_service.h"

#include <algorithm>
#include <cctype>

#include "json/json.h"
#include "service/misp_values.h"
#include "tools/log/logger.h"
#include "transport/rest/misp_json.h"

namespace agent::service {

const Error& ErrMISPUnsupportedAction() {
  static const Error err("misp unsupported action");
  return err;
}

namespace {

using domain::MISPAttribute;
using domain::MISPEvent;
using domain::MISPIndicator;
using domain::MISPRelation;

bool SameUUID(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

template <class T>
bool Contains(const std::vector<T>& items, const T& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

class MISPServiceImpl final : public MISPService {
 public:
  MISPServiceImpl(std::shared_ptr<rest::MISPAPI> api, MispTagsPrefixes prefixes,
                  std::vector<std::string> custom_tags)
      : api_(std::move(api)),
        prefixes_(std::move(prefixes)),
        custom_tags_(std::move(custom_tags)) {}

  Status Send(const Context& ctx, const json::List& records) override {
    for (const json::Value& record : records) {
      AGENT_TRY_ASSIGN(const MISPIndicator indicator, domain::ParseMISPIndicator(record));
      AGENT_TRY(Apply(ctx, indicator));
    }
    return {};
  }

 private:
  Status Apply(const Context& ctx, const MISPIndicator& indicator) {
    if (!domain::MISPAttributeType(indicator.Type)) {
      // MISP refuses an attribute without a type, and a record it refuses would fail its batch
      // at every delivery: the indicator is left out and counts as delivered.
      log::FromContext(ctx).Debug("skip indicator without misp attribute type",
                                  {{"id", indicator.ID}, {"type", indicator.Type.String()}});
      return {};
    }
    if (indicator.Action == std::string_view("CREATE")) {
      AGENT_TRY(Create(ctx, indicator, true));
    } else if (indicator.Action == std::string_view("UPDATE")) {
      AGENT_TRY(Update(ctx, indicator, true));
    } else if (indicator.Action == std::string_view("DELETE")) {
      AGENT_TRY(Delete(ctx, indicator));
    } else {
      return Err(ErrMISPUnsupportedAction());
    }
    return {};
  }

  /// Builds the event; returns MISP's number of it. When MISP has the event already (a batch
  /// resent after a failure half-way through), reconciles it as UPDATE does, if `may_update`.
  Result<std::string> Create(const Context& ctx, const MISPIndicator& indicator, bool may_update) {
    MISPEvent event = BuildMISPEvent(indicator);
    if (auto created = api_->CreateEvent(ctx, event); !created) {
      if (may_update && created.error().Is(rest::ErrMISPEventAlreadyExists())) {
        return Update(ctx, indicator, false);
      }
      return Err(created.error());
    }
    AGENT_TRY(ReconcileTags(ctx, indicator, event.ID, event.Tag));
    AGENT_TRY(CreateAttributes(ctx, indicator));
    return event.ID;
  }

  /// Reconciles the event; returns MISP's number of it. When MISP has no such event, builds it
  /// as CREATE does, if `may_create`.
  Result<std::string> Update(const Context& ctx, const MISPIndicator& indicator, bool may_create) {
    MISPEvent event = BuildMISPEvent(indicator);
    if (auto updated = api_->UpdateEvent(ctx, event); !updated) {
      if (may_create && updated.error().Is(rest::ErrMISPEventNotFound())) {
        return Create(ctx, indicator, false);
      }
      return Err(updated.error());
    }
    AGENT_TRY(ReconcileTags(ctx, indicator, event.ID, event.Tag));
    AGENT_TRY(UpdateAttributes(ctx, indicator, event.ID));
    return event.ID;
  }

  /// UPDATE with the comment marked; then, unless the indicator is clean, one false-positive
  /// sighting when the event has none yet.
  Status Delete(const Context& ctx, const MISPIndicator& indicator) {
    MISPIndicator marked = indicator;
    marked.Comment = DeletedComment(indicator);
    AGENT_TRY_ASSIGN(const std::string event_id, Update(ctx, marked, true));
    if (indicator.Zone == std::string_view("CLEAN")) return {};

    auto sightings = api_->GetSightings(ctx, event_id);
    if (!sightings && !sightings.error().Is(rest::ErrMISPSightingsNotFound())) {
      return Err(sightings.error());
    }
    if (sightings && !sightings->empty()) return {};
    return api_->CreateSighting(ctx, indicator.ID);
  }

  /// Creates (or finds) every wanted tag, attaches those the event lacks and detaches those it
  /// carries but should not, whoever attached them. Names compare whole and case-sensitively.
  Status ReconcileTags(const Context& ctx, const MISPIndicator& indicator,
                       const std::string& event_id, const std::vector<domain::MISPTag>& current) {
    const std::vector<std::string> names = WantedTags(indicator, prefixes_, custom_tags_);
    std::vector<domain::MISPTag> wanted;
    wanted.reserve(names.size());
    for (const std::string& name : names) {
      domain::MISPTag tag{.Name = name};
      AGENT_TRY(api_->CreateTag(ctx, tag));
      wanted.push_back(std::move(tag));
    }
    std::vector<std::string> current_names;
    for (const domain::MISPTag& tag : current) current_names.push_back(tag.Name);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!Contains(current_names, names[i])) {
        AGENT_TRY(api_->AttachTagToEvent(ctx, event_id, wanted[i].ID));
      }
    }
    for (const domain::MISPTag& tag : current) {
      if (!Contains(names, tag.Name)) AGENT_TRY(api_->DetachTagFromEvent(ctx, event_id, tag.ID));
    }
    return {};
  }

  /// The main attribute, then one attribute per relation. A main attribute MISP holds already
  /// is updated instead, and then the relations are left as they are.
  Status CreateAttributes(const Context& ctx, const MISPIndicator& indicator) {
    MISPAttribute main = BuildMainAttribute(indicator);
    if (auto created = api_->CreateAttribute(ctx, main); !created) {
      if (created.error().Is(rest::ErrMISPAttributeAlreadyExists())) {
        return api_->UpdateAttribute(ctx, main);
      }
      return created;
    }
    for (const MISPRelation& relation : Relations(ctx, indicator)) {
      AGENT_TRY(CreateRelation(ctx, indicator, relation));
    }
    return {};
  }

  /// Updates the main attribute (creating it when MISP has none), then makes the event's other
  /// attributes match the relations by value: missing ones are created, ones that match no
  /// relation deleted. Values compare in the form MISP stores them.
  Status UpdateAttributes(const Context& ctx, const MISPIndicator& indicator,
                          const std::string& event_id) {
    MISPAttribute main = BuildMainAttribute(indicator);
    if (auto updated = api_->UpdateAttribute(ctx, main); !updated) {
      if (!updated.error().Is(rest::ErrMISPAttributeNotFound())) return updated;
      // The event was made by a delivery that failed before its attributes: the relations are
      // reconciled below as well, or they would be missing until the indicator changes again.
      AGENT_TRY(api_->CreateAttribute(ctx, main));
    }
    AGENT_TRY_ASSIGN(const std::vector<MISPAttribute> listed, api_->GetAttributes(ctx, event_id));

    const std::vector<MISPRelation> relations = Relations(ctx, indicator);
    std::vector<std::string> wanted_values;
    for (const MISPRelation& relation : relations) {
      wanted_values.push_back(
          StoredMISPValue(domain::MISPAttributeType(relation.Type).value_or(""), relation.Value));
    }
    std::vector<std::string> listed_values;
    for (const MISPAttribute& attribute : listed) {
      listed_values.push_back(StoredMISPValue(attribute.Type, attribute.Value));
    }

    for (std::size_t i = 0; i < relations.size(); ++i) {
      if (!Contains(listed_values, wanted_values[i])) {
        AGENT_TRY(CreateRelation(ctx, indicator, relations[i]));
      }
    }
    for (std::size_t i = 0; i < listed.size(); ++i) {
      if (SameUUID(listed[i].UUID, indicator.ID) || Contains(wanted_values, listed_values[i])) {
        continue;
      }
      // Gone already (deleted meanwhile, by hand or by a concurrent delivery) is what was meant.
      if (auto deleted = api_->DeleteAttribute(ctx, listed[i].UUID);
          !deleted && !deleted.error().Is(rest::ErrMISPAttributeNotFound())) {
        return deleted;
      }
    }
    return {};
  }

  /// Creates the relation's attribute; one MISP holds already is logged and skipped.
  Status CreateRelation(const Context& ctx, const MISPIndicator& indicator,
                        const MISPRelation& relation) {
    MISPAttribute attribute = BuildRelationAttribute(indicator, relation);
    auto created = api_->CreateAttribute(ctx, attribute);
    if (created || !created.error().Is(rest::ErrMISPAttributeAlreadyExists())) return created;
    log::FromContext(ctx).Warn("create attribute",
                               {{"error", created.error()},
                                {"attribute", json::Encode(rest::EncodeMISPAttribute(attribute))}});
    return {};
  }

  /// The relations MISP can hold as attributes; those of a type without a MISP attribute type
  /// (FILE) are left out, as such indicators are.
  static std::vector<MISPRelation> Relations(const Context& ctx, const MISPIndicator& indicator) {
    std::vector<MISPRelation> usable;
    for (const MISPRelation& relation : indicator.Relations) {
      if (domain::MISPAttributeType(relation.Type)) {
        usable.push_back(relation);
      } else {
        log::FromContext(ctx).Debug("skip relation without misp attribute type",
                                    {{"id", indicator.ID},
                                     {"relation", relation.ObjectID},
                                     {"type", relation.Type.String()}});
      }
    }
    return usable;
  }

  std::shared_ptr<rest::MISPAPI> api_;
  MispTagsPrefixes prefixes_;
  std::vector<std::string> custom_tags_;
};

}  // namespace

Result<std::shared_ptr<MISPService>> NewMISPService(MISPServiceOptions options) {
  auto api = rest::NewMISPAPI();
  AGENT_TRY(api->Init(options.client));
  return NewMISPService(std::move(api), std::move(options.prefixes),
                        std::move(options.custom_tags));
}

std::shared_ptr<MISPService> NewMISPService(std::shared_ptr<rest::MISPAPI> api,
                                            MispTagsPrefixes prefixes,
                                            std::vector<std::string> custom_tags) {
  return std::make_shared<MISPServiceImpl>(std::move(api), std::move(prefixes),
                                           std::move(custom_tags));
}

}  // namespace agent::service
