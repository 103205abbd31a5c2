-- A scan run is identified across machines by its run_at, the backend's own identity of a run
-- (its import recognises a run it already has by run_at); local ids are numbered from 1 on every
-- machine and name different runs on two of them. The sync upserts on (user_id, run_at), so one
-- request stores or updates a run whatever machine pushes it, and two pushes at the same time
-- cannot claim the same row. local_id stays as the pushing machine's number of the run.

-- Rows that already share a run_at (pushed before this key): the latest push is kept.
DELETE FROM public.scan_runs older
    USING public.scan_runs newer
    WHERE older.user_id = newer.user_id AND older.run_at = newer.run_at AND older.id < newer.id;

ALTER TABLE public.scan_runs DROP CONSTRAINT scan_runs_user_id_local_id_key;
ALTER TABLE public.scan_runs ADD CONSTRAINT scan_runs_user_id_run_at_key UNIQUE (user_id, run_at);
