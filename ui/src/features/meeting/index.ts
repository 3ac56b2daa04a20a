// Other features use nothing of meeting: its views are in views.ts, for the pages.
export {};
