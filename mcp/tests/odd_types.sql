-- Rows the app never writes: values of the wrong storage class and text
-- that is not UTF-8, each of which must come back as an "error: " text.
CREATE TABLE projects (id TEXT, name TEXT);
CREATE TABLE meetings (id TEXT, title TEXT, created_at, transcript_json TEXT, notes TEXT,
                       summary TEXT);
INSERT INTO projects VALUES ('p-1', NULL);
INSERT INTO meetings VALUES
  ('text-time', 'Time as text', 'yesterday', '[]', '', ''),
  ('null-summary', 'No summary', 5, '[]', '', NULL),
  ('bad-utf8', CAST(X'C328' AS TEXT), 6, '[]', '', ''),
  ('real-time', 'Real time', 7.5, '[]', '', '');
