#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/model/model_usage.h"
#include "engine/text/json_util.h"

namespace quillory::state_manager {

// Sets (non-empty, created with its parents) or clears (empty) the database folder override.
void set_data_folder(const std::string& folder);
// The override, or `data` in the install folder.
std::filesystem::path db_folder();
std::filesystem::path db_path();

void init_db();

bool is_seen(const std::string& uid);
json filter_unseen(const json& emails);
void mark_seen(const json& emails);

// What a run's model calls consumed, and the model they went to.
struct RunUsage {
    std::string model;
    model_usage::Usage usage;
};

int64_t save_scan_run(const json& interviews, const json& job_listings, const json& rejections, const json& irrelevant,
                      const std::optional<RunUsage>& usage = std::nullopt);
// Stores the run and marks `seen` in one transaction: a crash can never leave emails marked seen
// without their run, nor a run whose emails would be classified again.
int64_t store_run_and_mark_seen(const json& seen, const json& interviews, const json& job_listings,
                                const json& rejections, const json& irrelevant,
                                const std::optional<RunUsage>& usage = std::nullopt);

// Scan-run records, or null. Each carries `usage` (model_usage::to_json), null for a run stored
// before usage was recorded. "Latest" and the history's order follow run_at, newest first.
json get_latest_run();
json get_run_by_id(int64_t id);
json get_run_history(int64_t limit = 10);
int64_t get_total_seen();
void reset_seen_emails();
void clear_history();

void set_email_flag(const std::string& uid, const std::string& flag);
void remove_email_flag(const std::string& uid);
json get_all_flags();

void save_correction(const std::string& uid, const std::string& subject, const std::string& sender,
                     const std::string& original_category, const std::string& correct_category);
void remove_correction(const std::string& uid);
json get_all_corrections();

bool import_scan_run(const json& run);
void bulk_upsert_flags(const json& flags);
void bulk_upsert_corrections(const json& corrections);

// Lock wait of every connection; a parameter so tests can use a short one.
void set_busy_timeout_ms(int ms);

}  // namespace quillory::state_manager
