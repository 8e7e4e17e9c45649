/*
 * Supplies the template texts that are compiled into the program, so that the basic templates
 * exist even when no template folder does. The loader asks here last, after the custom and the
 * bundled folder, and sends the text through the same validate_and_parse_template as a file. A
 * mistake in the JSON therefore shows up at run time, not when compiling: get_template returns an
 * error, and list_templates drops the entry with a warning. The views point at string literals, so
 * they stay valid for the whole run.
 */
#include "summary/templates/builtin.h"

namespace summary::templates {
namespace {

// The delimiter "json" is needed: the text contains a closing parenthesis followed by a quote, as
// in "(short bullets)", which would end a plain raw string. Backslashes also stay as written, so
// \n reaches the JSON parser as an escape and only there becomes a line break. The Blockers format
// thus turns into two lines, a table header with three columns and its separator row. Yesterday
// and Today use example_item_format instead of item_format; api_get_full_template passes the two
// on as separate keys.
constexpr std::string_view kDailyStandup = R"json({
  "name": "Daily Standup",
  "description": "Time-boxed daily updates for engineering/product teams.",
  "language_instruction": "CRITICAL: Generate the ENTIRE summary in the same language as the transcript, including ALL section headings/titles. If the transcript is in German, write everything in German (translate all headings). If in English, write in English. The output language MUST match the transcript language exactly.",
  "sections": [
    {
      "title": "Date",
      "instruction": "YYYY-MM-DD",
      "format": "string"
    },
    {
      "title": "Attendees",
      "instruction": "List of participants present",
      "format": "list"
    },
    {
      "title": "Yesterday",
      "instruction": "What I completed yesterday (short bullets)",
      "format": "list",
      "example_item_format": "| **Owner** | **Completed Work** |\n| --- | --- |"
    },
    {
      "title": "Today",
      "instruction": "Planned work for today (short bullets)",
      "format": "list",
      "example_item_format": "| **Owner** | **Planned Work** |\n| --- | --- |"
    },
    {
      "title": "Blockers",
      "instruction": "Any impediments and owner if known",
      "format": "list",
      "item_format": "| **Owner** | **Blocker** | Impact |\n| --- | --- | --- |"
    },
    {
      "title": "Notes",
      "instruction": "Optional quick notes or announcements",
      "format": "paragraph"
    }
  ]
})json";

// This text stands behind the id that api_get_last_template_id falls back to, so it is what a new
// user gets unless a custom or bundled standard_meeting.json replaces it. Its language instruction
// gives sample German headings where the other templates just ask for all headings to be
// translated. The Action Items table has five columns, and the separator row after \n needs the
// same five cells, or Markdown will not render it as a table.
constexpr std::string_view kStandardMeeting = R"json({
  "name": "Standard Meeting Notes",
  "description": "A standard template for general meetings, focusing on key outcomes and actions.",
  "language_instruction": "CRITICAL: Generate the ENTIRE summary in the same language as the transcript, including ALL section headings/titles. If the transcript is in German, write everything in German (e.g., 'Zusammenfassung' instead of 'Summary', 'Wichtige Entscheidungen' instead of 'Key Decisions'). If in English, write in English. The output language MUST match the transcript language exactly.",
  "sections": [
    {
      "title": "Summary",
      "instruction": "Provide a brief, one-paragraph executive summary of the entire meeting.",
      "format": "paragraph"
    },
    {
      "title": "Key Decisions",
      "instruction": "List the most important decisions made during the meeting.",
      "format": "list"
    },
    {
      "title": "Action Items",
      "instruction": "List all assigned tasks with their owners and due date. Always add reference transcript segment and timestamp in the table.",
      "format": "list",
      "item_format": "| **Owner** | Task | Due | Reference Transcript Segment | Segment Time stamp |\n| --- | --- | --- | --- | --- |"
    },
    {
      "title": "Discussion Highlights",
      "instruction": "Summarize the main topics of discussion, key arguments, and important insights.",
      "format": "paragraph"
    }
  ]
})json";

// Eight sections, five of them with a table format of three to five columns. When adding a column,
// extend both halves of item_format: Milestones & Status has three header cells before the \n and
// three "---" cells after it. The slash in the name does no harm, because files are found by the
// id project_sync and the name is only for display.
constexpr std::string_view kProjectSync = R"json({
  "name": "Project Sync / Status Update",
  "description": "Weekly or bi-weekly project status meeting focusing on milestones and risks.",
  "language_instruction": "CRITICAL: Generate the ENTIRE summary in the same language as the transcript, including ALL section headings/titles. If the transcript is in German, write everything in German (translate all headings). If in English, write in English. The output language MUST match the transcript language exactly.",
  "sections": [
    {
      "title": "Meeting Date & Time",
      "instruction": "Date, start/end time, facilitator name",
      "format": "string"
    },
    {
      "title": "Attendees",
      "instruction": "List attendees and their roles",
      "format": "list"
    },
    {
      "title": "Milestones & Status",
      "instruction": "Current milestones with status and estimated completion date",
      "format": "list",
      "item_format": "| **Milestone** | **Status** | **ETA** |\n| --- | --- | --- |"
    },
    {
      "title": "Progress Summary",
      "instruction": "Short paragraph summarizing progress since last sync meeting",
      "format": "paragraph"
    },
    {
      "title": "Top Risks & Mitigations",
      "instruction": "List top risks with impact level, mitigation plan, and owner",
      "format": "list",
      "item_format": "| **Risk** | **Impact** | **Mitigation** | **Owner** |\n| --- | --- | --- | --- |"
    },
    {
      "title": "Key Decisions",
      "instruction": "Decisions made in this meeting with rationale and timestamp",
      "format": "list",
      "item_format": "| **Decision** | **Rationale** | **Timestamp** |\n| --- | --- | --- |"
    },
    {
      "title": "Action Items",
      "instruction": "Tasks with owners, due dates, priority, and status",
      "format": "list",
      "item_format": "| **Owner** | **Task** | **Due Date** | **Priority** | **Status** |\n| --- | --- | --- | --- | --- |"
    },
    {
      "title": "Related Documents",
      "instruction": "Links to relevant documents, tickets, or designs discussed",
      "format": "list",
      "item_format": "| **Document Title** | **URL** | **Type** |\n| --- | --- | --- |"
    }
  ]
})json";

// The longest template, with eleven sections; the SOAP parts are four of them, and the rest add
// metadata, medication, diagnoses, risk and audit details. Titles such as "Subjective (S)" again
// rely on the raw string's delimiter. The id psychatric_session is a key, not display text: the
// lookup below, kBuiltinTemplateIds, an overriding file and a stored last choice must all spell it
// alike, so changing it would cut off existing selections and files.
constexpr std::string_view kPsychatricSession = R"json({
  "name": "Psychiatric Session Note (SOAP + AI Hybrid)",
  "description": "AI-assisted psychiatric progress note template based on SOAP, with clinical metadata and AI summary.",
  "language_instruction": "CRITICAL: Generate the ENTIRE summary in the same language as the transcript, including ALL section headings/titles. If the transcript is in German, write everything in German (translate all headings). If in English, write in English. The output language MUST match the transcript language exactly.",
  "sections": [
    {
      "title": "Session Metadata",
      "instruction": "Patient initials/ID, session date, provider, session type, duration (HIPAA-sensitive)",
      "format": "string"
    },
    {
      "title": "AI Session Summary",
      "instruction": "One-line takeaway and one-paragraph executive summary (AI-generated). Include confidence score.",
      "format": "paragraph"
    },
    {
      "title": "Subjective (S)",
      "instruction": "Patient's self-reported mood, symptoms, sleep, appetite, stressors",
      "format": "paragraph"
    },
    {
      "title": "Objective (O)",
      "instruction": "Observable findings: affect, speech, behavior, orientation, vitals if relevant",
      "format": "paragraph"
    },
    {
      "title": "Assessment (A)",
      "instruction": "Diagnostic impression, risk assessment (SI/HI), progress vs treatment goals",
      "format": "paragraph"
    },
    {
      "title": "Plan (P)",
      "instruction": "Interventions, medication changes, referrals, therapy tasks and follow-up",
      "format": "list",
      "item_format": "| **Intervention** | **Owner** | **Frequency** | **Follow-up Date** |\n| --- | --- | --- | --- |"
    },
    {
      "title": "Medications",
      "instruction": "Current medications, doses, changes, and rationale",
      "format": "list",
      "item_format": "| **Medication** | **Dose** | **Route** | **Start/Change Date** |\n| --- | --- | --- | --- |"
    },
    {
      "title": "Diagnoses (DSM/ICD)",
      "instruction": "List diagnostic codes and working diagnosis",
      "format": "list",
      "item_format": "| **Code** | **System** | **Diagnosis** |\n| --- | --- | --- |"
    },
    {
      "title": "Safety & Risk Management",
      "instruction": "Safety plan, emergency contacts, hospitalization considerations",
      "format": "paragraph"
    },
    {
      "title": "Next Appointment",
      "instruction": "Date, time and modality of next session",
      "format": "string"
    },
    {
      "title": "Audit Trail",
      "instruction": "Human review flag, reviewer name and timestamp, AI version",
      "format": "paragraph"
    }
  ]
})json";

// Start, Stop and Continue Doing each have a table of two columns with a different second heading,
// while Action Items has four columns, ending in a success metric. The sections without
// item_format give only a format and an instruction; for those, api_get_full_template leaves the
// item_format key out of its reply.
constexpr std::string_view kRetrospective = R"json({
  "name": "Retrospective (Agile)",
  "description": "Sprint retrospective template for continuous improvement.",
  "language_instruction": "CRITICAL: Generate the ENTIRE summary in the same language as the transcript, including ALL section headings/titles. If the transcript is in German, write everything in German (translate all headings). If in English, write in English. The output language MUST match the transcript language exactly.",
  "sections": [
    {
      "title": "Sprint",
      "instruction": "Sprint name/number and date range",
      "format": "string"
    },
    {
      "title": "Attendance",
      "instruction": "List of participants",
      "format": "list"
    },
    {
      "title": "Start Doing",
      "instruction": "Actions or experiments to start next sprint",
      "format": "list",
      "item_format": "| **Idea** | **Proposer** |\n| --- | --- |"
    },
    {
      "title": "Stop Doing",
      "instruction": "Practices to stop",
      "format": "list",
      "item_format": "| **Practice** | **Reason** |\n| --- | --- |"
    },
    {
      "title": "Continue Doing",
      "instruction": "Practices to continue",
      "format": "list",
      "item_format": "| **Practice** | **Notes** |\n| --- | --- |"
    },
    {
      "title": "Action Items",
      "instruction": "Concrete experiments with owners and success metrics",
      "format": "list",
      "item_format": "| **Owner** | **Task** | **Due Date** | **Success Metric** |\n| --- | --- | --- | --- |"
    },
    {
      "title": "Notes & Votes",
      "instruction": "Summary and top-voted items",
      "format": "paragraph"
    }
  ]
})json";

// Three of the seven sections, Agreed Deliverables, Risks & Concerns and Next Steps, have tables
// of three columns each. As in the other templates, the language instruction covers the headings
// too, so the English titles here are what the model is told to translate, not fixed text for the
// finished summary.
constexpr std::string_view kSalesMarketingClientCall = R"json({
  "name": "Client / Sales Meeting",
  "description": "Capture client goals, deliverables, and next steps.",
  "language_instruction": "CRITICAL: Generate the ENTIRE summary in the same language as the transcript, including ALL section headings/titles. If the transcript is in German, write everything in German (translate all headings). If in English, write in English. The output language MUST match the transcript language exactly.",
  "sections": [
    {
      "title": "Meeting Metadata",
      "instruction": "Date, time, location/modality, account manager",
      "format": "string"
    },
    {
      "title": "Attendees",
      "instruction": "Client and vendor attendees with roles",
      "format": "list"
    },
    {
      "title": "Client Goals & Success Criteria",
      "instruction": "What the client wants to achieve and how success will be measured",
      "format": "paragraph"
    },
    {
      "title": "Agreed Deliverables",
      "instruction": "Deliverables, owners, and due dates",
      "format": "list",
      "item_format": "| **Deliverable** | **Owner** | **Due Date** |\n| --- | --- | --- |"
    },
    {
      "title": "Commercial Terms Discussed",
      "instruction": "Pricing, SLAs, payment terms or contract items discussed",
      "format": "paragraph"
    },
    {
      "title": "Risks & Concerns",
      "instruction": "Client concerns, blockers, or escalation items",
      "format": "list",
      "item_format": "| **Concern** | **Impact** | **Owner** |\n| --- | --- | --- |"
    },
    {
      "title": "Next Steps",
      "instruction": "Actions, owners, and due dates",
      "format": "list",
      "item_format": "| **Owner** | **Action** | **Due Date** |\n| --- | --- | --- |"
    }
  ]
})json";

}  // namespace

// Matches the id exactly, including case. A new template needs three things: its text above, a
// branch here, and an entry in kBuiltinTemplateIds, whose array size has to grow with it. With
// only the array entry, list_template_ids would offer an id that get_template cannot find by
// itself; with only the branch, the template would load by id but appear in no list.
std::optional<std::string_view> builtin_template_text(std::string_view id) {
  if (id == "daily_standup") return kDailyStandup;
  if (id == "standard_meeting") return kStandardMeeting;
  if (id == "project_sync") return kProjectSync;
  if (id == "psychatric_session") return kPsychatricSession;
  if (id == "retrospective") return kRetrospective;
  if (id == "sales_marketing_client_call") return kSalesMarketingClientCall;
  // An unknown id is an ordinary outcome here. get_template turns it into the "not found" error
  // that names the available ids.
  return std::nullopt;
}

}  // namespace summary::templates
