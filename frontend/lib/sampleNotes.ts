export interface SampleNote {
  title: string
  date: string
  time?: string
  participants?: string[]
  tag: string
  content: string
}

export const sampleNotes: Record<string, SampleNote> = {
  'team-sync-dec-26': {
    title: 'Team Sync - Dec 26',
    date: '2024-12-26',
    time: '10:00 AM - 11:00 AM',
    participants: ['Alex Chen', 'Sarah Kim', 'Mike Johnson'],
    tag: 'Team Sync',
    content: `<h2>Agenda</h2><ol><li>Project status updates</li><li>Q1 planning</li><li>Open questions</li></ol>
<h2>Notes</h2><ul><li>Release candidate is on track for next week</li><li>Design review moved to Thursday</li></ul>
<h2>Action items</h2><ul><li>[ ] Share the release checklist</li><li>[ ] Book the Q1 planning session</li></ul>`,
  },
  'product-review': {
    title: 'Product Review',
    date: '2024-12-26',
    time: '2:00 PM - 3:00 PM',
    participants: ['Emma Wilson', 'David Park', 'Lisa Brown'],
    tag: 'Product',
    content: `<h2>Features reviewed</h2><ol><li>Meeting search</li><li>Calendar integration</li></ol>
<h2>Feedback</h2><ul><li>Search results should show more context</li><li>Calendar sync needs a clearer status</li></ul>
<h2>Next steps</h2><ul><li>[ ] Prototype the new search layout</li><li>[ ] Write up the sync states</li></ul>`,
  },
  'action-items': {
    title: 'Action Items',
    date: '2024-12-26',
    tag: 'Tasks',
    content: `<h2>Open</h2><ul><li>[ ] Update the onboarding guide</li><li>[ ] Review the export formats</li><li>[ ] Plan the next user interviews</li></ul>`,
  },
  'project-ideas': {
    title: 'Project Ideas',
    date: '2024-12-26',
    tag: 'Ideas',
    content: `<h2>Ideas</h2><ol><li>Weekly digest of meeting summaries</li><li>Shared templates for teams</li></ol>
<h2>To explore</h2><ul><li>[ ] Talk to three teams about templates</li></ul>`,
  },
}
