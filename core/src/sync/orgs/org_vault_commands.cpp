/*
 * Carries out the organisation vault commands and registers them by name. The commands that work
 * on one organisation begin in start_vault_command, whose result keeps the run lock and the
 * unlocked personal vault for as long as the command's coroutine lives. They then fetch what the
 * service knows, open or create the organisation key if they need it, send the change, and finish
 * with final_view, so the caller gets the state after the change. Work on orgs.json goes through
 * run_blocking, because it reads and writes files. The last part turns the resulting views into
 * JSON.
 */
#include "sync/orgs/org_vault_commands.h"

#include "api/tokens.h"
#include "sync/crypto/fingerprint.h"
#include "sync/orgs/org_vault_keys.h"
#include "sync/sync_commands.h"
#include "util/runtime.h"

namespace pel {

namespace {

constexpr std::string_view kApprovalFields[] = {"userId", "fingerprint"};

void log_entry(SyncEngine& engine, SyncLogLevel level, SyncLogCause cause,
               std::initializer_list<std::string> values = {}) {
  sync_log_append(engine, level, sync_log_line(cause, values));
}

// What every vault command holds once it started: the run lock until its answer is made, and
// the unlocked personal vault.
struct VaultCommand {
  std::shared_ptr<SyncEngine> engine;
  Uuid org_id{};
  AsyncMutex::Guard guard;
  UnlockedVault vault;
};

// The personal vault is asked for only once the run lock is held, so it reflects whatever the
// previous holder of the lock left behind. The guard travels out inside the returned struct: a
// caller must keep that struct until its answer is ready, as dropping it earlier would let another
// run in between.
asio::awaitable<VaultCommand> start_vault_command(std::shared_ptr<SyncRuntime> runtime,
                                                  std::string org_id) {
  VaultCommand command;
  command.engine = sync_engine_of(*runtime);
  command.org_id = parse_org_id(org_id);
  auto locking = command.engine->run_lock.lock();
  command.guard = co_await std::move(locking);
  auto unlocking = unlocked_vault(command.engine);
  command.vault = co_await std::move(unlocking);
  co_return command;
}

// The service's count of stored wraps when it gives one as a plain non-negative integer.
std::uint32_t stored_count(const nlohmann::json& answer) {
  if (!answer.is_object()) return 0;
  auto found = answer.find("stored");
  // A count that parsed as negative or fractional, such as -1 or 2.0, is not an unsigned number
  // and gives 0 as well.
  if (found == answer.end() || !found->is_number_unsigned()) return 0;
  const auto value = found->get<std::uint64_t>();
  // A larger count becomes 0 instead of being cut to its low bits: 4294967295 is kept, 4294967296
  // gives 0.
  return value <= UINT32_MAX ? static_cast<std::uint32_t>(value) : 0;
}

// Both lists are filled together, one element per approved member. The upload goes to the service;
// the id and key digest pairs wait until it has been accepted and are then stored in orgs.json.
struct Grant {
  WrapsUpload upload;
  std::vector<std::pair<std::string, std::string>> remembered;
};

// The wraps of the approved members, checked one after another; any failure ends the whole
// grant before anything is sent.
Grant wrap_for_approved(SyncEngine& engine, const Uuid& org_id, const VaultKeys& keys,
                        const std::vector<OrgMember>& members,
                        const std::vector<MemberApproval>& approve) {
  Grant grant;
  grant.upload.key_version = keys.key_version;
  for (const auto& approval : approve) {
    const auto uid = parse_uuid(approval.user_id);
    if (!uid) throw AppError::invalid("member id must be a UUID");
    const std::string uid_text = uuid_text(*uid);
    const OrgMember* member = nullptr;
    for (const auto& candidate : members) {
      const auto id = parse_uuid(candidate.user_id);
      // Ids are compared as parsed values, so a different spelling of the same UUID still matches.
      // A listed member whose id does not parse can never be chosen.
      if (id && *id == *uid) {
        member = &candidate;
        break;
      }
    }
    // This skip comes before the key checks, so an approval for somebody who already holds the
    // current key cannot fail the grant, even when its fingerprint is out of date.
    if (!member || member->has_current_wrap) continue;
    const std::string label = member->name.empty() ? uid_text : member->name;
    const Bytes& key = member->identity_public_key;
    // A key of the wrong length, an empty one included, is refused before a fingerprint is
    // computed from it.
    if (key.size() != kKeySize) throw AppError::member_key_changed(label);
    // The fingerprint is computed from the key the service lists now and compared with the one the
    // user confirmed. A key replaced after the confirmation therefore ends here and receives no
    // wrap.
    if (!fingerprint_matches(approval.fingerprint, key_fingerprint(key))) {
      log_entry(engine, SyncLogLevel::warn, SyncLogCause::memberKeyChanged, {label});
      throw AppError::member_key_changed(label);
    }
    grant.upload.wraps.push_back(
        {uid_text, wrap_org_key(org_id, keys.key_version, *uid, key, keys.key.span())});
    // The digest is taken from the same key bytes the wrap was made for, so orgs.json records
    // exactly the key that was approved.
    grant.remembered.emplace_back(uid_text, sha256_hex(key));
  }
  return grant;
}

asio::awaitable<OrgView> final_view(const VaultCommand& command) {
  auto viewing = org_view(command.engine, command.org_id);
  co_return co_await std::move(viewing);
}

// Opens the organisation key off the async threads.
asio::awaitable<OrgKeysOutcome> open_keys(const VaultCommand& command, OrgVaultInfo info) {
  // The job owns a share of the engine and its own copies of the id and the vault info, so it
  // refers to nothing in the coroutine while it runs on another thread.
  auto opening = [engine = command.engine, id = command.org_id, info = std::move(info)] {
    return open_org_vault_keys(*engine, id, info);
  };
  co_return co_await run_blocking(std::move(opening));
}

}  // namespace

MemberApproval MemberApproval::from_json(const JsonValue& value) {
  auto fields = value.as_record("struct MemberApproval", kApprovalFields);
  return {read_member<std::string>(fields, "userId"),
          read_member<std::string>(fields, "fingerprint")};
}

void remember_member_keys(SyncEngine& engine, std::string_view user_id, const Uuid& org_id,
                          const std::vector<std::pair<std::string, std::string>>& pairs) {
  with_org_pins(engine, user_id, [&](OrgPins& pins) {
    // Creates the organisation's entry when there is none. Such an entry has members but no pinned
    // key, and an existing key pin is left as it was.
    auto& entry = pins.orgs[uuid_text(org_id)];
    for (const auto& [member, digest] : pairs) entry.members.insert_or_assign(member, digest);
    return true;
  });
}

// With no approvals this only answers the view. Otherwise it opens the key, wraps it for the
// approved members, uploads the wraps in one request and then remembers the members' key digests.
// Nothing is sent until every approval has been checked.
asio::awaitable<OrgView> org_vault_sync(std::shared_ptr<SyncRuntime> runtime, std::string org_id,
                                        std::vector<MemberApproval> approve) {
  auto starting = start_vault_command(std::move(runtime), std::move(org_id));
  const VaultCommand command = co_await std::move(starting);
  auto& engine = *command.engine;
  auto fetching = fetch_org_vault_info(*engine.api, command.org_id);
  OrgVaultInfo info = co_await std::move(fetching);
  // A missing vault is an error only when there is something to grant; without approvals the view
  // is answered even then, and edit rights are not asked for.
  if (!info.exists && !approve.empty()) throw AppError::no_vault();
  if (approve.empty()) co_return co_await final_view(command);
  if (!info.can_edit)
    throw AppError::other("only an editor of the organization vault can grant access");

  auto opening = open_keys(command, std::move(info));
  const OrgKeysOutcome outcome = co_await std::move(opening);
  // A key that differs from the pinned one must not be handed on to others, so the grant stops
  // until the user has accepted it through org_vault_trust_key.
  if (std::holds_alternative<OrgKeysChanged>(outcome)) throw AppError::org_key_changed();
  // Besides a locked personal vault, this also covers an account without a usable wrap and an
  // orgs.json that could not be read or written.
  if (std::holds_alternative<OrgKeysNone>(outcome)) throw AppError::vault_locked();
  const VaultKeys& keys = std::get<VaultKeys>(outcome);

  auto listing = fetch_org_members(*engine.api, command.org_id);
  const std::vector<OrgMember> members = co_await std::move(listing);
  Grant grant = wrap_for_approved(engine, command.org_id, keys, members, approve);
  // Every approval was skipped, so there is nothing to upload or remember.
  if (grant.upload.wraps.empty()) co_return co_await final_view(command);

  ojson body = ojson::parse(wraps_body_json(grant.upload));
  auto uploading =
      api_call(*engine.api, "PUT", org_vault_path(command.org_id) + "/wraps", std::move(body));
  const ApiResponse response = co_await std::move(uploading);
  const std::uint32_t stored = stored_count(org_answer_check(response));

  auto remembering = [engine = command.engine, user = command.vault.user_id, id = command.org_id,
                      pairs = std::move(grant.remembered)] {
    remember_member_keys(*engine, user, id, pairs);
  };
  // The service already has the wraps at this point. Failing the command now would report a grant
  // that took place as one that did not, so an AppError from writing orgs.json is only logged.
  try {
    co_await run_blocking(std::move(remembering));
  } catch (const AppError& error) {
    sync_log_append(engine, SyncLogLevel::warn,
                    sync_log_line(SyncLogCause::memberKeysNotRemembered, {}, error));
  }
  // Logs the number the service reported, not the number of wraps sent; it is 0 when the answer
  // gave no usable count.
  log_entry(engine, SyncLogLevel::info, SyncLogCause::orgKeyGranted, {std::to_string(stored)});
  co_return co_await final_view(command);
}

asio::awaitable<OrgView> org_vault_create(std::shared_ptr<SyncRuntime> runtime,
                                          std::string org_id) {
  auto starting = start_vault_command(std::move(runtime), std::move(org_id));
  const VaultCommand command = co_await std::move(starting);
  auto creating = create_org_vault(command.engine, command.org_id, command.vault);
  co_await std::move(creating);
  log_entry(*command.engine, SyncLogLevel::info, SyncLogCause::orgVaultCreated);
  co_return co_await final_view(command);
}

// The request has no body and touches no key. The account can open the vault only once a wrap for
// it exists, which org_vault_sync makes on an editor's side.
asio::awaitable<OrgView> org_vault_join(std::shared_ptr<SyncRuntime> runtime, std::string org_id) {
  auto starting = start_vault_command(std::move(runtime), std::move(org_id));
  const VaultCommand command = co_await std::move(starting);
  auto posting = api_call(*command.engine->api, "POST", org_vault_path(command.org_id) + "/join");
  const ApiResponse response = co_await std::move(posting);
  api_check_status(response);
  log_entry(*command.engine, SyncLogLevel::info, SyncLogCause::orgAccessRequested);
  co_return co_await final_view(command);
}

// Without an existing vault this goes straight to creating one. Otherwise three checks come before
// the new key: the current key must not open here, no listed member may hold it, and the service
// must not refuse the deletion because it is held.
asio::awaitable<OrgView> org_vault_recreate(std::shared_ptr<SyncRuntime> runtime,
                                            std::string org_id) {
  auto starting = start_vault_command(std::move(runtime), std::move(org_id));
  const VaultCommand command = co_await std::move(starting);
  auto& engine = *command.engine;
  auto fetching = fetch_org_vault_info(*engine.api, command.org_id);
  OrgVaultInfo info = co_await std::move(fetching);
  if (!info.can_edit)
    throw AppError::other("only an editor of the organization vault can re-create it");
  if (info.exists) {
    auto opening = open_keys(command, std::move(info));
    const OrgKeysOutcome outcome = co_await std::move(opening);
    // The current key still opens for this account: there is nothing to re-create.
    if (std::holds_alternative<VaultKeys>(outcome)) throw AppError::org_vault_exists();
    auto listing = fetch_org_members(*engine.api, command.org_id);
    const std::vector<OrgMember> members = co_await std::move(listing);
    // One remaining holder is enough to refuse, since that member can still open the vault and its
    // items.
    for (const auto& member : members) {
      if (member.has_current_wrap) throw AppError::org_vault_exists();
    }
    auto deleting = api_call(*engine.api, "DELETE", org_vault_path(command.org_id));
    const ApiResponse response = co_await std::move(deleting);
    // A vault already gone, or a service that cannot delete one, leaves the way to a new one.
    const bool gone = response.status == 404 || response.status == 405;
    // The service's own refusal is reported with the same error as the two local checks. It can
    // still occur after they passed, as the members were listed in an earlier request.
    if (response.status == 409 && api_error_code(response) == "ORG_KEY_HELD")
      throw AppError::org_vault_exists();
    // Statuses 404 and 405 go on to the creation; others, such as 403 or 500, are left to
    // api_check_status.
    if (!gone) api_check_status(response);
  }
  // Replaces the old key pin as well, so the new key is not taken for an unexpected change on this
  // PC.
  auto creating = create_org_vault(command.engine, command.org_id, command.vault);
  co_await std::move(creating);
  log_entry(engine, SyncLogLevel::warn, SyncLogCause::orgVaultRecreated);
  co_return co_await final_view(command);
}

asio::awaitable<OrgView> org_vault_trust_key(std::shared_ptr<SyncRuntime> runtime,
                                             std::string org_id) {
  auto starting = start_vault_command(std::move(runtime), std::move(org_id));
  const VaultCommand command = co_await std::move(starting);
  auto forgetting = [engine = command.engine, user = command.vault.user_id, id = command.org_id] {
    with_org_pins(*engine, user, [&](OrgPins& pins) {
      auto found = pins.orgs.find(uuid_text(id));
      // Answering false leaves orgs.json unwritten when no key was pinned.
      if (found == pins.orgs.end() || !found->second.key) return false;
      found->second.key.reset();  // the approved members' keys stay
      return true;
    });
  };
  // Has to finish before the view is made: with the old pin still stored, opening the offered key
  // would again be answered as changed.
  co_await run_blocking(std::move(forgetting));
  auto viewing = final_view(command);
  OrgView view = co_await std::move(viewing);
  // The acceptance is logged only if the view came back unlocked.
  if (view.unlocked) {
    log_entry(*command.engine, SyncLogLevel::warn, SyncLogCause::orgNewKeyAccepted, {view.name});
  }
  co_return view;
}

namespace {

ojson view_answer(OrgView view) {
  return org_view_json(view);
}

asio::awaitable<ojson> org_list_command(Invocation& call) {
  auto listing = org_list(sync_runtime_of(call));
  const std::vector<OrgView> views = co_await std::move(listing);
  // Starts as an array so that no organisations gives [] and not null.
  ojson answer = ojson::array();
  for (const auto& view : views) answer.push_back(org_view_json(view));
  co_return answer;
}

asio::awaitable<ojson> org_vault_sync_command(Invocation& call) {
  // Leaving out "approve" equals an empty list, which makes the command a plain refresh of the
  // view.
  auto approve = call.get<std::optional<std::vector<MemberApproval>>>("approve");
  auto syncing = org_vault_sync(sync_runtime_of(call), call.get<std::string>("orgId"),
                                approve ? std::move(*approve) : std::vector<MemberApproval>{});
  co_return view_answer(co_await std::move(syncing));
}

using OrgIdCommand = asio::awaitable<OrgView> (*)(std::shared_ptr<SyncRuntime>, std::string);

asio::awaitable<ojson> run_org_id_command(Invocation& call, OrgIdCommand run) {
  auto running = run(sync_runtime_of(call), call.get<std::string>("orgId"));
  co_return view_answer(co_await std::move(running));
}

// The commands that take only the organisation id.
CommandDef org_id_command(std::string name, Signature signature, OrgIdCommand run) {
  // The lambda is no coroutine itself; it passes the function pointer by value, so the coroutine's
  // frame holds its own copy.
  return task_command(std::move(name), std::move(signature),
                      [run](Invocation& call) { return run_org_id_command(call, run); });
}

}  // namespace

// The four commands that need just an organisation id share org_id_command; org_vault_sync has a
// handler of its own for its optional approvals, and org_list takes no arguments.
void register_org_vault_commands(CommandRegistry& registry) {
  registry.add(task_command("org_list", answers("OrgView[]"), org_list_command));
  registry.add(
      task_command("org_vault_sync",
                   takes(arg<std::vector<MemberApproval>>("approve", "MemberApproval").maybe(),
                         arg<std::string>("orgId"))
                       .answers("OrgView"),
                   org_vault_sync_command));
  registry.add(org_id_command(
      "org_vault_create", takes(arg<std::string>("orgId")).answers("OrgView"), org_vault_create));
  registry.add(org_id_command("org_vault_join", takes(arg<std::string>("orgId")).answers("OrgView"),
                              org_vault_join));
  registry.add(org_id_command("org_vault_recreate",
                              takes(arg<std::string>("orgId")).answers("OrgView"),
                              org_vault_recreate));
  registry.add(org_id_command("org_vault_trust_key",
                              takes(arg<std::string>("orgId")).answers("OrgView"),
                              org_vault_trust_key));
}

}  // namespace pel
