/*
 * Builds the JSON definition of the tool call through which the model returns its assessment.
 * Small helpers make the schema fragments, and definition assembles them into properties, schema
 * and tool. The ordered JSON type keeps the keys in the order they are set here.
 */
#include "services/scout/score_job_tool.h"

namespace ScoreJobTool {

namespace {

using nlohmann::ordered_json;

ordered_json percentage() {
    return ordered_json{{"type", "integer"}, {"minimum", 0}, {"maximum", 100}};
}

ordered_json described(ordered_json schema, const char* description) {
    schema["description"] = description;
    return schema;
}

ordered_json choice(std::initializer_list<const char*> values) {
    ordered_json list = ordered_json::array();
    for (const char* value : values) list.push_back(value);
    return ordered_json{{"type", "string"}, {"enum", list}};
}

ordered_json shortList() {
    // There is an upper bound but no lower one, so an empty list is valid when there is nothing to
    // report.
    return ordered_json{{"type", "array"}, {"maxItems", 3}, {"items", {{"type", "string"}}}};
}

}  // namespace

ordered_json definition() {
    ordered_json properties;
    properties["score"] = percentage();
    properties["fit_a"] = described(percentage(), "Fit against Framing A (IT support / sysadmin / AV)");
    properties["fit_b"] = described(percentage(), "Fit against Framing B (AI product builder / developer)");
    properties["verdict"] = choice({"apply", "maybe", "skip"});
    properties["resume_variant"] = choice({"it_support", "it_infra", "ai_builder"});
    properties["reasons"] = shortList();
    properties["red_flags"] = shortList();
    properties["tailoring_tips"] = shortList();
    properties["estimated_comp_ok"] = ordered_json{{"type", "boolean"}};

    ordered_json schema;
    schema["type"] = "object";
    // estimated_comp_ok is a property but not a required one, so the model may leave it out.
    schema["required"] = ordered_json::array(
        {"score", "fit_a", "fit_b", "verdict", "resume_variant", "reasons", "red_flags", "tailoring_tips"});
    schema["properties"] = properties;

    ordered_json tool;
    // Scorer uses the same name twice, to force this tool and to find its call in the answer; the
    // three must agree.
    tool["name"] = "score_job";
    tool["description"] = "Record the fit assessment for one job posting.";
    tool["input_schema"] = schema;
    return tool;
}

}  // namespace ScoreJobTool
