-- Версия 14: акты постановки на баланс и списания, марки актов

-- Таблица: ext_commands
CREATE TABLE ext_commands (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, srv_uid INTEGER NOT NULL, cmd VARCHAR NOT NULL DEFAULT (''), cmd_dt, data BLOB DEFAULT NULL, state INTEGER NOT NULL DEFAULT (0));;

-- Таблица: act_fmarks
CREATE TABLE act_fmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, id_act_position INTEGER REFERENCES act_positions (id) ON DELETE CASCADE NOT NULL ON CONFLICT ROLLBACK, fmark TEXT (250) NOT NULL DEFAULT (''));;

alter table doc_tickets add column ticket_date datetime not null default 0;;
alter table act_tickets add column ticket_date datetime not null default 0;;

insert into act_types (id, name) values(4, 'Постановка на баланс');;
insert into act_types (id, name) values(5, 'Списание');;

-- Таблица: acts
ALTER TABLE acts RENAME TO sqlitestudio_temp_table;;
CREATE TABLE acts (id INTEGER PRIMARY KEY NOT NULL, id_type INTEGER REFERENCES act_types (id) NOT NULL, id_doc INTEGER REFERENCES docs (id) ON DELETE CASCADE, guid TEXT NOT NULL DEFAULT (''), act_num TEXT NOT NULL DEFAULT (''), act_date DATE DEFAULT (DATE('now') ) NOT NULL, comment STRING (255) DEFAULT ('') NOT NULL, srv_state INTEGER NOT NULL DEFAULT (0), srv_state_date DATETIME NOT NULL DEFAULT (CURRENT_TIMESTAMP), srv_id BIGINT DEFAULT NULL, srv_obj_ver BIGINT NOT NULL DEFAULT (0), utm_url TEXT NOT NULL DEFAULT (''), utm_state INTEGER NOT NULL DEFAULT 0, utm_state_date DATETIME DEFAULT NULL);;
INSERT INTO acts (id, id_type, id_doc, guid, act_num, act_date, comment, srv_state, srv_state_date, srv_id, srv_obj_ver, utm_url, utm_state, utm_state_date) SELECT id, id_type, id_doc, guid, act_num, act_date, comment, srv_state, srv_state_date, srv_id, srv_obj_ver, utm_url, utm_state, utm_state_date FROM sqlitestudio_temp_table;;
DROP TABLE sqlitestudio_temp_table;;

-- Таблица: act_positions
ALTER TABLE act_positions RENAME TO sqlitestudio_temp_table;;
CREATE TABLE act_positions (id INTEGER PRIMARY KEY AUTOINCREMENT, id_act INTEGER REFERENCES acts (id) ON DELETE CASCADE NOT NULL, id_product INTEGER NOT NULL REFERENCES products (id), identity TEXT (10) NOT NULL DEFAULT (''), curr_form_b_reg_id TEXT (200) NOT NULL DEFAULT (''), qty INTEGER NOT NULL, form_a_qty INTEGER, form_a_bottling_date DATE, form_a_ttn_number TEXT NOT NULL DEFAULT (''), form_a_ttn_date DATE, form_a_egais_fix_number TEXT NOT NULL DEFAULT (''), form_a_egais_fix_date DATE);;
INSERT INTO act_positions (id, id_act, id_product, identity, curr_form_b_reg_id, qty) SELECT id, id_act, id_product, identity, curr_form_b_reg_id, qty FROM sqlitestudio_temp_table;;
DROP TABLE sqlitestudio_temp_table;;

-- Таблица: act_fmarks
ALTER TABLE act_fmarks RENAME TO sqlitestudio_temp_table;;
CREATE TABLE act_fmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, id_act_position INTEGER REFERENCES acts (id) ON DELETE CASCADE NOT NULL ON CONFLICT ROLLBACK, fmark TEXT (250) NOT NULL DEFAULT (''));;
INSERT INTO act_fmarks (id, id_act_position, fmark) SELECT id, id_act_position, fmark FROM sqlitestudio_temp_table;;
DROP TABLE sqlitestudio_temp_table;;

drop trigger if exists docs_au_set_state_date;;
drop trigger if exists doc_tickets_au_set_state_date;;
drop trigger if exists acts_au_set_state_date;;
drop trigger if exists act_tickets_au_set_state_date;;
drop trigger if exists bills_au_set_state_date;;
