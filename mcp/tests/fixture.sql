-- The app's projects and meetings tables as the server reads them, with
-- meetings chosen for the edge cases of the stdio sessions.
CREATE TABLE projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  parent_id TEXT,
  is_favorite INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE meetings (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  project_id TEXT,
  created_at INTEGER NOT NULL,
  dir_path TEXT,
  transcript_json TEXT NOT NULL,
  notes TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT '',
  images_json TEXT NOT NULL DEFAULT '[]',
  attendees_json TEXT,
  is_favorite INTEGER NOT NULL DEFAULT 0,
  enhanced_notes TEXT NOT NULL DEFAULT '',
  source TEXT
);

INSERT INTO projects (id, name, created_at) VALUES
  ('p-alpha', 'Alpha', 1),
  ('p-beta', 'beta', 2),
  ('p-zeta', 'Zeta', 3);

INSERT INTO meetings (id, title, project_id, created_at, transcript_json, notes, summary) VALUES
  ('mtg-1', 'Weekly sync', 'p-alpha', 1700000300000,
   '[{"t0_ms":3725000,"t1_ms":3726000,"text":"Ship the 100% plan","speaker":"Ana"},'
   || '{"t0_ms":-5,"t1_ms":10,"text":"early","speaker":"Ben"},'
   || '{"t0_ms":12.5,"t1_ms":20,"text":"fractional","speaker":"Ana"},'
   || '{"t0_ms":61000,"t1_ms":62000,"text":"no speaker here"},'
   || '{"t1_ms":1,"speaker":"Cy"},'
   || '{"t0_ms":"9000","t1_ms":1,"text":5,"speaker":null},'
   || '{"t0_ms":18446744073709551615,"text":"huge","speaker":"Dee"},'
   || '7]',
   'Bring snacks', '## Decisions' || char(10) || '- ship it'),
  ('mtg-2', 'Budget review', NULL, 1700000200000,
   '[{"t0_ms":0,"t1_ms":1,"text":"hello","speaker":"Dee"}]',
   '', '  ' || char(10) || char(9) || '  '),
  ('mtg-3', 'road_map planning', 'p-beta', 1700000100000, 'not json{',
   'see roadmap', char(160) || char(12288)),
  ('mtg-4', 'roadXmap "quoted" \ and' || char(9) || 'tab, Café ☕', NULL, -1000,
   '{"not":"an array"}', '   ', ''),
  ('mtg-5', '1000 users', NULL, 1700000000000, '[]', '', 'Growth');
