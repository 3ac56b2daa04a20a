// Other features use nothing of import: its views are in views.ts, for the pages.
export {};
