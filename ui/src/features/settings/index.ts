// Other features use nothing of settings: its views are in views.ts, for the pages.
export {};
